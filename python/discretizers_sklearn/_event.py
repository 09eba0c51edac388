"""The event class of a binary target: the class counted as the event in WoE and IV."""

import numpy as np

# The labels whose event class goes without saying, as scikit-learn's metrics read them.
_OBVIOUS_EVENT = ({0, 1}, {-1, 1})


def event_class(pos_label, classes):
    """The class counted as the event of a binary target: `pos_label` when given (it must be
    one of `classes`), else 1 for labels 0/1 and -1/1 and True for booleans, as scikit-learn's
    metrics take it; None when the labels leave it open (never the alphabetical last)."""
    values = classes.tolist()
    if pos_label is not None:
        if pos_label not in values:
            raise ValueError(
                f"pos_label={pos_label!r} is not a class of y; the classes are {values}"
            )
        return classes[values.index(pos_label)]
    if classes.dtype.kind == "b":
        return classes[values.index(True)]
    if classes.dtype.kind in "iuf" and set(values) in _OBVIOUS_EVENT:
        return classes[values.index(1)]
    return None


def ambiguous_event_message(classes, needs):
    return (
        f"{needs} needs the event class, and the labels {classes.tolist()} do not say "
        f"which it is: pass pos_label= (only 0/1, -1/1 and boolean labels have a default "
        f"event class, 1 or True)"
    )


def event_index(binner):
    """Position in classes_ of the event class, or None (no event class: not a binary
    target, or labels that leave it open)."""
    event = getattr(binner, "pos_label_", None)
    if event is None:
        return None
    return int(np.flatnonzero(binner.classes_ == event)[0])
