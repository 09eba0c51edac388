"""Settings of the docstring examples (scripts/docs.sh runs them with pytest --doctest-modules):
a fixed pandas width and matplotlib's file backend, so the printed tables and the figures do
not depend on the terminal or the display."""

import matplotlib
import pandas as pd

matplotlib.use("Agg")
pd.set_option("display.width", 88)
pd.set_option("display.max_columns", 20)
