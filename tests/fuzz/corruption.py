"""The walk shared by the families that corrupt a nested state or document: one entry somewhere
is replaced, removed or duplicated, or a field is added."""


def corrupt(d, value, leaf, *, max_depth, odds, depth=0):
    """A copy of `value` (dicts, lists and tuples nested) with one change somewhere. At each
    level the walk goes on with probability (odds - 1) / odds while below `max_depth`; where
    it stops, `leaf(d, value)` gives the replacement."""
    if isinstance(value, dict) and value and depth < max_depth and d.below(odds) != 0:
        fields = dict(value)
        name = list(fields)[d.below(len(fields))]
        mode = d.below(8)
        if mode == 0:
            del fields[name]
        elif mode == 1:
            fields[name + "_"] = fields[name]
        else:
            fields[name] = corrupt(
                d, fields[name], leaf, max_depth=max_depth, odds=odds, depth=depth + 1
            )
        return fields
    if isinstance(value, (tuple, list)) and value and depth < max_depth and d.below(odds) != 0:
        items = list(value)
        i = d.below(len(items))
        mode = d.below(8)
        if mode == 0:
            del items[i]
        elif mode == 1:
            items.append(items[i])
        else:
            items[i] = corrupt(d, items[i], leaf, max_depth=max_depth, odds=odds, depth=depth + 1)
        return type(value)(items)
    return leaf(d, value)
