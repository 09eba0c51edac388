"""plot_tree of the TAO estimators: the refined tree drawn with matplotlib, leaves side by side
in the text's order, each node's box above the middle of its children, each edge labelled
with the condition of its partition."""

from ._tao_categories import categorical_conditions
from ._tao_rules import class_rates, preorder

# Sizes of the text, as fractions of the font size in points: a character's mean width in
# DejaVu Sans, a line's height, plus the padding of the boxes.
_CHAR_WIDTH = 0.62
_LINE_HEIGHT = 1.35
# Font sizes a figure made here aims at, and the range a fitted size is kept in.
_TARGET_FONT, _MIN_FONT, _MAX_FONT = 9.0, 4.0, 12.0
# Largest figure made here, in inches: past it the font shrinks instead.
_MAX_WIDTH, _MAX_HEIGHT = 60.0, 40.0


def _number(x, decimals):
    return f"{x:.{decimals}f}"


def _rates_text(node, labels, decimals):
    rates = class_rates(node, len(labels))
    if len(labels) == 2:
        return f"rate of {labels[1]} = {_number(rates[1], decimals)}"
    values = [_number(r, decimals) for r in rates]
    # Four rates a line: a box of many classes grows down rather than across.
    rows = [", ".join(values[i : i + 4]) for i in range(0, len(values), 4)]
    return "rates = [" + ",\n".join(rows) + "]"


def _amount_text(estimator, node, decimals, proportion, total):
    if estimator._classifier:
        name, amount = "weight", float(node["weight"])
        shown = _number(amount, decimals)
    else:
        name, amount = "samples", node["sampleCount"]
        shown = str(amount)
    if proportion:
        share = 100.0 * float(amount) / total if total > 0 else 0.0
        shown = f"{_number(share, decimals)}%"
    return f"{name} = {shown}"


def node_text(estimator, node, decimals, labels, show_rates, proportion, total):
    """A node's box: its prediction, its training weight (samples for the regressor, whose
    tree keeps counts), the class rates."""
    amount = _amount_text(estimator, node, decimals, proportion, total)
    if not estimator._classifier:
        return f"value = {_number(node['value'], decimals)}\n{amount}"
    text = f"class = {labels[node['predictedClass']]}\n{amount}"
    if show_rates:
        text += "\n" + _rates_text(node, labels, decimals)
    return text


def _layout(nodes, root):
    """(depth, x position in leaf units) per reachable node, and the number of leaves. The
    nodes are drawn in the order `depth` takes them: each node's children last first."""
    depth, position, leaves = {root: 0}, {}, 0
    order = preorder(nodes, root)
    for n in order:
        for child in reversed(nodes[n]["children"]):
            depth[child] = depth[n] + 1
        if nodes[n]["isLeaf"]:
            position[n] = leaves
            leaves += 1
    # Internal nodes sit above the middle of their children.
    for n in reversed(order):
        children = nodes[n]["children"]
        if children:
            position[n] = (position[children[0]] + position[children[-1]]) / 2
    return depth, position, leaves


def _extent(texts):
    """(widest line in characters, most lines) of the texts."""
    lines = [t.split("\n") for t in texts]
    return max(len(line) for t in lines for line in t), max(len(t) for t in lines)


def _fitting_font(width, height, leaves, levels, chars, lines):
    """The font size at which a node's widest line fits its share of the width and a level's
    lines (box and edge label) fit their share of the height, in points."""
    across = width * 72.0 / leaves / (_CHAR_WIDTH * chars + 2.0)
    down = height * 72.0 / levels / (_LINE_HEIGHT * lines + 2.0)
    return max(_MIN_FONT, min(_MAX_FONT, across, down))


def plot(estimator, ax, names, labels, decimals, fontsize, show_rates, proportion):
    import matplotlib.pyplot as plt

    # A line break inside a name would break the lines of the labels.
    names = [n.replace("\n", " ") for n in names]
    root = estimator.tree_.rootIndex
    nodes = categorical_conditions(
        estimator, estimator.tree_._structure(names, int(decimals))["nodes"], names, root
    )
    depth, position, leaves = _layout(nodes, root)
    levels = max(depth.values()) + 1
    total = float(nodes[root]["weight"] if estimator._classifier else nodes[root]["sampleCount"])
    boxes, edges = {}, {}
    for n in depth:
        node = nodes[n]
        text = node_text(estimator, node, decimals, labels, show_rates, proportion, total)
        if not node["isLeaf"]:
            routed = ", ".join(
                names[f] if names else f"feature_{f}" for f in node["routingFeatures"]
            )
            text = f"{routed}\n{text}"
            # The node's box names the feature; the edge keeps the rest of the condition,
            # one alternative per line.
            for child, condition in zip(node["children"], node["conditions"]):
                label = condition
                if label.startswith(routed + " "):
                    label = label[len(routed) + 1 :]
                if node.get("categorical"):
                    # One set of categories (whose names may hold " or "), missing apart.
                    if label.endswith(" (or missing)"):
                        label = label[: -len(" (or missing)")] + "\n(or missing)"
                else:
                    label = label.replace(" or ", "\nor ").replace(" (or ", "\n(or ")
                edges[n, child] = label
        boxes[n] = text
    chars, box_lines = _extent(list(boxes.values()) + list(edges.values()))
    lines = box_lines + (_extent(list(edges.values()))[1] if edges else 0)
    if ax is None:
        if plt.get_fignums():
            ax = plt.gca()
        else:
            # A figure of our own: wide enough for every leaf's box side by side, tall enough
            # for every level's box and edge label, at the target font size.
            unit = _TARGET_FONT / 72.0
            width = leaves * (_CHAR_WIDTH * chars + 2.0) * unit
            height = levels * (_LINE_HEIGHT * lines + 2.0) * unit
            width = min(max(width, 6.4), _MAX_WIDTH)
            height = min(max(height, 4.8), _MAX_HEIGHT)
            # The axes are hidden: they may take the whole figure.
            ax = plt.figure(figsize=(width, height)).add_axes((0, 0, 1, 1))
    if fontsize is None:
        box = ax.get_window_extent().transformed(ax.figure.dpi_scale_trans.inverted())
        fontsize = _fitting_font(box.width, box.height, leaves, levels, chars, lines)
    xy = {n: ((position[n] + 0.5) / leaves, 1 - (depth[n] + 0.5) / levels) for n in depth}
    frame = dict(boxstyle="round,pad=0.3", fc="white", ec="0.3")
    for n, (x, y) in xy.items():
        ax.text(x, y, boxes[n], ha="center", va="center", fontsize=fontsize, bbox=frame, zorder=3)
        for child in nodes[n]["children"]:
            cx, cy = xy[child]
            ax.plot([x, cx], [y, cy], color="0.5", linewidth=0.8, zorder=1)
            # Nearer the child than the parent, so that the labels of siblings do not run
            # into each other.
            ax.text(
                x + 0.6 * (cx - x),
                y + 0.6 * (cy - y),
                edges[n, child],
                ha="center",
                va="center",
                fontsize=fontsize,
                color="0.2",
                zorder=2,
                bbox=dict(boxstyle="square,pad=0.1", fc="white", ec="none"),
            )
    ax.set_xlim(0, 1)
    ax.set_ylim(0, 1)
    ax.set_axis_off()
    return ax
