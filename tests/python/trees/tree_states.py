"""The two pickle-state formats of QuenfordTrees' trees, for the tests of both readers and for
records comparable across them. The module writes format 2, (2, fields by name), and reads it
and format 1, the positional tuple. format1(state) turns a format-2 state into the format-1
tuple of the same tree, element for element and type for type (tuples and lists) as format 1
lays it out."""

# SplitCriterion's codes, which format 1 holds in place of the names.
CRITERION_CODES = {"entropy": 0, "gini": 1, "squared_error": 2, "absolute_error": 4}
SETTINGS = (
    "minLeafSize",
    "minGainSplit",
    "routingMaxDepth",
    "maxBranches",
    "maxDepth",
    "maxLeafNodes",
)


def format1(state):
    version, fields = state
    assert version == 2, f"not a format-2 state: version {version!r}"
    structure = outputs = None
    if fields["fitted"]:
        nodes = fields["nodes"]
        structure = (
            fields["rootIndex"],
            [
                (
                    n["isLeaf"],
                    n["numPartitions"],
                    n["routingFeatures"],
                    n["binToPartition"],
                    n["thresholds"],
                )
                for n in nodes
            ],
            [n["children"] for n in nodes],
        )
        if "numClasses" in fields:
            outputs = (fields["numClasses"], [n["classWeights"] for n in nodes])
        else:
            outputs = (
                [n["statistics"] for n in nodes],
                [n["sampleCount"] for n in nodes],
                [n["value"] for n in nodes],
            )
    return (
        (1, CRITERION_CODES[fields["criterion"]])
        + tuple(fields[name] for name in SETTINGS)
        + (fields["fitted"], fields["numFeatures"], structure, outputs)
    )
