"""ScorecardMonitor: how far a population of scored rows has moved from the one the scorecard
was built on (population stability of the score, characteristic stability of each variable,
and, with labels, the event rates and the ranking power in both)."""

import math
import numbers

import numpy as np
from sklearn.base import BaseEstimator, _fit_context
from sklearn.utils._param_validation import Interval
from sklearn.utils.validation import _check_sample_weight, check_is_fitted, column_or_1d

from ._binning_table import bin_labels, interval_labels
from ._scorecard import Scorecard, _event_class
from ._selection import selected_view
from ._state import installs_fit, reads_fit

# Flags of a stability index: below the first bound "stable", below the second "minor".
STABLE_BELOW, MINOR_BELOW = 0.1, 0.25
# Each cell's weight is raised by half the average row weight of its population before the
# shares are taken (the binner's WoE uses the same continuity correction): an empty band or
# bin keeps a positive share and the index stays finite; a population against itself has
# the same shares and an index of exactly 0.
SMOOTHING = 0.5


def stability_flag(index):
    if index < STABLE_BELOW:
        return "stable"
    return "minor" if index < MINOR_BELOW else "major"


def smoothed_shares(cell_weights, n_rows):
    """Shares of the cells of one population, each cell raised by SMOOTHING times the average
    row weight; they sum to one."""
    cell_weights = np.asarray(cell_weights, dtype=np.float64)
    total = cell_weights.sum()
    a = SMOOTHING * total / n_rows
    return (cell_weights + a) / (total + a * len(cell_weights))


def stability_terms(expected, actual):
    """Per cell (actual - expected) * ln(actual / expected); their sum is the PSI / CSI."""
    return (actual - expected) * np.log(actual / expected)


def weighted_quantile_edges(scores, weights, n_bins):
    """Band edges from the expected scores: for k = 1 .. n_bins - 1 the smallest score whose
    cumulative weight reaches k / n_bins of the total, distinct and below the largest score
    (bands are right-closed: (-inf, e1], (e1, e2], ..., (e_last, inf))."""
    order = np.argsort(scores, kind="stable")
    s, cumulative = scores[order], np.cumsum(weights[order])
    total = cumulative[-1]
    targets = total * np.arange(1, n_bins) / n_bins
    picks = np.minimum(np.searchsorted(cumulative, targets, side="left"), len(s) - 1)
    edges = np.unique(s[picks])
    return edges[edges < s.max()]


def ks_auc(scores, event, weights):
    """(KS, AUC) of the scores ranking events below non-events (a higher score is a lower
    risk): KS the largest gap between the weighted score distributions of events and
    non-events, evaluated at the distinct scores; AUC the weighted probability that an
    event scores below a non-event, ties counted half. NaN without both classes."""
    w_event, w_other = weights * event, weights * ~event
    if not (w_event.sum() > 0 and w_other.sum() > 0):
        return math.nan, math.nan
    values, inverse = np.unique(scores, return_inverse=True)
    per_event = np.bincount(inverse, weights=w_event, minlength=len(values)) / w_event.sum()
    per_other = np.bincount(inverse, weights=w_other, minlength=len(values)) / w_other.sum()
    cdf_event, cdf_other = np.cumsum(per_event), np.cumsum(per_other)
    ks = float(np.max(np.abs(cdf_event - cdf_other)))
    # Events below each non-event score, plus half of the events at that score.
    below = cdf_event - per_event
    auc = float(np.sum(per_other * (below + 0.5 * per_event)))
    return ks, auc


class ScorecardMonitor(BaseEstimator):
    """Stability and performance of a fitted Scorecard on a new population.

    Parameters
    ----------
    scorecard : Scorecard
        A fitted scorecard.
    n_bins : int >= 2, default=10
        Score bands, cut at the weighted quantiles of the expected population's scores
        (fewer when scores repeat).

    Attributes
    ----------
    psi_ : float
        Population stability index of the score: the sum over bands of (actual share -
        expected share) * ln(actual share / expected share).
    psi_flag_ : str
        "stable" (PSI < 0.1), "minor" (< 0.25) or "major".
    band_edges_ : ndarray
        The right-closed bands' upper edges, the last band unbounded.
    csi_ : ndarray
        Characteristic stability index of each variable (the same sum over its bins).
    performance_ : dict or None
        With labels: {"expected": {"ks", "auc", "gini"}, "actual": {...}}; a higher score
        ranks as a lower risk, the event is the scorecard's.
    variables_ : list of str
        The scorecard's variables.
    n_rows_ : tuple of int
        Rows of the expected and the actual population.
    band_weights_, band_shares_ : tuple of ndarray
        Per population the weight, and the smoothed share, of each score band.
    bin_weights_, bin_event_weights_ : list of tuple of ndarray
        Per variable and population the weight (with labels: the event weight) of each bin.
    labelled_ : bool
        Whether labels were given.

    See Also
    --------
    Scorecard : The scorecard monitored.

    Notes
    -----
    Every share is smoothed: each band's (bin's) weight is raised by half the average row
    weight of its population before the shares are taken, so an empty band keeps a positive
    share and the indices stay finite; a sample against itself gives exactly 0.

    Examples
    --------
    >>> from sklearn.datasets import load_breast_cancer
    >>> from discretizers_sklearn import Scorecard, ScorecardMonitor
    >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    >>> card = Scorecard().fit(X, y)
    >>> monitor = ScorecardMonitor(card).fit(X.iloc[:300], X.iloc[300:])
    >>> monitor.psi_flag_ in ("stable", "minor", "major")
    True
    >>> ScorecardMonitor(card).fit(X, X).psi_
    0.0
    """

    _parameter_constraints = {
        "scorecard": [Scorecard],
        "n_bins": [Interval(numbers.Integral, 2, None, closed="left")],
    }

    def __init__(self, scorecard, *, n_bins=10):
        self.scorecard = scorecard
        self.n_bins = n_bins

    def _population(self, X, y, sample_weight, what):
        card = self.scorecard
        bins, unknown = card._bins(card._columns(X))
        # Scores as `points` gives them; bins as the binner's (unseen categories in Missing).
        scores = np.ldexp(
            card._units(bins, unknown).sum(axis=1).astype(np.float64), card.points_exponent_
        )
        n = len(bins)
        if n < 1:
            raise ValueError(f"X_{what} holds no row")
        w = _check_sample_weight(
            sample_weight, np.empty((n, 0)), dtype=np.float64, ensure_non_negative=True
        )
        if not w.sum() > 0:
            raise ValueError(f"sample_weight_{what} has no positive entry")
        event = None
        if y is not None:
            y = column_or_1d(y, warn=True)
            if len(y) != n:
                raise ValueError(f"y_{what} has {len(y)} entries for {n} rows")
            known = np.isin(y, card.classes_)
            if not known.all():
                raise ValueError(
                    f"y_{what} holds labels that are not the scorecard's classes "
                    f"{card.classes_.tolist()!r}: {y[~known][:5].tolist()!r}"
                )
            event = y == _event_class(card.binner_)
        return bins, scores, w, event

    @installs_fit
    @_fit_context(prefer_skip_nested_validation=True)
    def fit(
        self,
        X_expected,
        X_actual,
        y_expected=None,
        y_actual=None,
        sample_weight_expected=None,
        sample_weight_actual=None,
    ):
        """Scores both populations, cuts the bands on the expected scores and compares.
        Labels are optional, but given for both populations or for neither.

        Parameters
        ----------
        X_expected, X_actual : array-like or DataFrame
            The expected (development) and actual (recent) populations, with the scorecard's
            columns.
        y_expected, y_actual : array-like of shape (n_samples,) or None, default=None
            Labels of both populations, or of neither.
        sample_weight_expected, sample_weight_actual : array-like or None, default=None
            Row weights of each population.

        Returns
        -------
        self : ScorecardMonitor
            The fitted monitor.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            An unfitted scorecard.
        ValueError
            Labels of one population only, or labels outside the scorecard's classes.

        See Also
        --------
        ScorecardMonitor.report : The comparison as text.

        Examples
        --------
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import Scorecard, ScorecardMonitor
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> X = X[["mean radius", "mean texture", "worst smoothness"]]
        >>> card = Scorecard(rounding=True).fit(X, y)
        >>> monitor = ScorecardMonitor(card, n_bins=4).fit(X.iloc[:300], X.iloc[300:],
        ...                                                y.iloc[:300], y.iloc[300:])
        >>> round(monitor.psi_, 4), monitor.psi_flag_
        (0.1304, 'minor')
        """
        check_is_fitted(self.scorecard)
        if (y_expected is None) != (y_actual is None):
            raise ValueError(
                "give the labels of both populations (y_expected and y_actual) or of neither"
            )
        bins_e, s_e, w_e, ev_e = self._population(
            X_expected, y_expected, sample_weight_expected, "expected"
        )
        bins_a, s_a, w_a, ev_a = self._population(
            X_actual, y_actual, sample_weight_actual, "actual"
        )
        edges = weighted_quantile_edges(s_e, w_e, self.n_bins)
        n_bands = len(edges) + 1
        band_e = np.searchsorted(edges, s_e, side="left")
        band_a = np.searchsorted(edges, s_a, side="left")
        self.band_edges_ = edges
        self.n_rows_ = (len(s_e), len(s_a))
        self.band_weights_ = (
            np.bincount(band_e, weights=w_e, minlength=n_bands),
            np.bincount(band_a, weights=w_a, minlength=n_bands),
        )
        self.band_shares_ = (
            smoothed_shares(self.band_weights_[0], len(s_e)),
            smoothed_shares(self.band_weights_[1], len(s_a)),
        )
        self.psi_ = float(stability_terms(*self.band_shares_).sum())
        self.psi_flag_ = stability_flag(self.psi_)

        card = self.scorecard
        self.variables_ = [str(v) for v in card.get_feature_names_out()]
        self.bin_weights_, self.bin_event_weights_, csi = [], [], []
        for u in range(len(self.variables_)):
            n_bins = int(selected_view(card.binner_).n_bins_[u])
            weights = (
                np.bincount(bins_e[:, u], weights=w_e, minlength=n_bins),
                np.bincount(bins_a[:, u], weights=w_a, minlength=n_bins),
            )
            self.bin_weights_.append(weights)
            shares = (smoothed_shares(weights[0], len(s_e)), smoothed_shares(weights[1], len(s_a)))
            csi.append(float(stability_terms(*shares).sum()))
            if ev_e is not None:
                self.bin_event_weights_.append(
                    (
                        np.bincount(bins_e[:, u], weights=w_e * ev_e, minlength=n_bins),
                        np.bincount(bins_a[:, u], weights=w_a * ev_a, minlength=n_bins),
                    )
                )
        self.csi_ = np.array(csi)
        self.labelled_ = ev_e is not None
        self.performance_ = None
        if self.labelled_:
            self.performance_ = {}
            for name, s, ev, w in (("expected", s_e, ev_e, w_e), ("actual", s_a, ev_a, w_a)):
                ks, auc = ks_auc(s, ev, w)
                self.performance_[name] = {"ks": ks, "auc": auc, "gini": 2.0 * auc - 1.0}
        return self

    @reads_fit
    def psi_table(self):
        """A pandas DataFrame per score band: `band` ("(-inf, 512]", ...), `expected_weight`,
        `actual_weight`, the smoothed `expected_share` and `actual_share`, and
        `contribution` to the PSI; a last row "Totals".

        Returns
        -------
        table : pandas.DataFrame
            One row per score band, then "Totals".

        See Also
        --------
        ScorecardMonitor.variable_table : The same comparison per variable and bin.

        Examples
        --------
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import Scorecard, ScorecardMonitor
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> X = X[["mean radius", "mean texture", "worst smoothness"]]
        >>> card = Scorecard(rounding=True).fit(X, y)
        >>> monitor = ScorecardMonitor(card, n_bins=4).fit(X.iloc[:300], X.iloc[300:],
        ...                                                y.iloc[:300], y.iloc[300:])
        >>> monitor.psi_table()[["band", "expected_share", "actual_share", "contribution"]].round(3)
                  band  expected_share  actual_share  contribution
        0  (-inf, 346]           0.250         0.338         0.026
        1   (346, 454]           0.267         0.352         0.024
        2   (454, 630]           0.237         0.138         0.053
        3   (630, inf)           0.247         0.172         0.027
        4       Totals           1.000         1.000         0.130
        """
        import pandas as pd

        check_is_fitted(self)
        expected, actual = self.band_shares_
        terms = stability_terms(expected, actual)
        return pd.DataFrame(
            {
                "band": interval_labels(np.append(self.band_edges_, np.inf)) + ["Totals"],
                "expected_weight": np.append(self.band_weights_[0], self.band_weights_[0].sum()),
                "actual_weight": np.append(self.band_weights_[1], self.band_weights_[1].sum()),
                "expected_share": np.append(expected, expected.sum()),
                "actual_share": np.append(actual, actual.sum()),
                "contribution": np.append(terms, terms.sum()),
            }
        )

    @reads_fit
    def variable_table(self):
        """A pandas DataFrame per variable and bin: `variable`, `bin` (the binner's label),
        the smoothed `expected_share` and `actual_share`, the bin's `contribution` and the
        variable's `csi` and `flag` ("stable" < 0.1 <= "minor" < 0.25 <= "major").

        With labels also `expected_event_rate` and `actual_event_rate` (NaN for a bin
        without rows) and, per variable, `chi2`, `dof` and `p_value`: the sum over the bins
        holding both classes across the two populations of the Pearson chi-square of the
        bin's 2 x 2 table (population x event), which tests that every bin's event rate is
        the same in both populations (weights count as rows).

        Returns
        -------
        table : pandas.DataFrame
            One row per variable and bin.

        See Also
        --------
        ScorecardMonitor.psi_table : The comparison of the scores.

        Examples
        --------
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import Scorecard, ScorecardMonitor
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> X = X[["mean radius", "mean texture", "worst smoothness"]]
        >>> card = Scorecard(rounding=True).fit(X, y)
        >>> monitor = ScorecardMonitor(card, n_bins=4).fit(X.iloc[:300], X.iloc[300:],
        ...                                                y.iloc[:300], y.iloc[300:])
        >>> monitor.variable_table()[["variable", "bin", "csi", "flag"]].head(3).round(3)
              variable               bin    csi    flag
        0  mean radius    (-inf, 11.755]  0.066  stable
        1  mean radius  (11.755, 13.095]  0.066  stable
        2  mean radius  (13.095, 13.705]  0.066  stable
        """
        import pandas as pd
        from scipy.stats import chi2 as chi2_distribution

        check_is_fitted(self)
        card = self.scorecard
        frames = []
        for u, name in enumerate(self.variables_):
            w_e, w_a = self.bin_weights_[u]
            expected = smoothed_shares(w_e, self.n_rows_[0])
            actual = smoothed_shares(w_a, self.n_rows_[1])
            table = {
                "variable": name,
                "bin": bin_labels(selected_view(card.binner_), u),
                "expected_share": expected,
                "actual_share": actual,
                "contribution": stability_terms(expected, actual),
                "csi": self.csi_[u],
                "flag": stability_flag(self.csi_[u]),
            }
            if self.labelled_:
                ev_e, ev_a = self.bin_event_weights_[u]
                with np.errstate(invalid="ignore", divide="ignore"):
                    table["expected_event_rate"] = np.where(w_e > 0, ev_e / w_e, np.nan)
                    table["actual_event_rate"] = np.where(w_a > 0, ev_a / w_a, np.nan)
                stat, dof = _chi2_by_bin(ev_e, w_e - ev_e, ev_a, w_a - ev_a)
                table.update(
                    chi2=stat,
                    dof=dof,
                    p_value=(float(chi2_distribution.sf(stat, dof)) if dof > 0 else math.nan),
                )
            frames.append(pd.DataFrame(table))
        return pd.concat(frames, ignore_index=True)

    @reads_fit
    def plot(self, ax=None):
        """Bars of the expected and actual shares per score band, the PSI in the title.
        Returns the Axes (matplotlib is imported here only).

        Parameters
        ----------
        ax : matplotlib Axes or None, default=None
            Where to draw; None makes a new figure.

        Returns
        -------
        ax : matplotlib Axes
            The Axes drawn into.

        See Also
        --------
        ScorecardMonitor.psi_table : The numbers drawn.

        Examples
        --------
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import Scorecard, ScorecardMonitor
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> X = X[["mean radius", "mean texture", "worst smoothness"]]
        >>> card = Scorecard(rounding=True).fit(X, y)
        >>> monitor = ScorecardMonitor(card, n_bins=4).fit(X.iloc[:300], X.iloc[300:],
        ...                                                y.iloc[:300], y.iloc[300:])
        >>> monitor.plot().get_title()
        'score PSI 0.1304 (minor)'
        """
        import matplotlib.pyplot as plt

        table = self.psi_table().iloc[:-1]
        if ax is None:
            _, ax = plt.subplots(figsize=(max(6.0, 0.8 * len(table)), 4.0))
        x = np.arange(len(table))
        ax.bar(x - 0.2, table["expected_share"], width=0.4, label="expected")
        ax.bar(x + 0.2, table["actual_share"], width=0.4, label="actual")
        ax.set_xticks(x)
        ax.set_xticklabels(table["band"], rotation=45, ha="right")
        ax.set_ylabel("share")
        ax.set_title(f"score PSI {self.psi_:.4f} ({self.psi_flag_})")
        ax.legend(loc="best")
        return ax

    @reads_fit
    def report(self):
        """The comparison as plain text: PSI and its flag, each variable's CSI and flag
        (largest first), and with labels KS, AUC and Gini of both populations.

        Returns
        -------
        report : str
            Lines of text.

        See Also
        --------
        ScorecardMonitor.variable_table : The variables' bins behind the CSI.

        Examples
        --------
        >>> from sklearn.datasets import load_breast_cancer
        >>> from discretizers_sklearn import Scorecard, ScorecardMonitor
        >>> X, y = load_breast_cancer(return_X_y=True, as_frame=True)
        >>> X = X[["mean radius", "mean texture", "worst smoothness"]]
        >>> card = Scorecard(rounding=True).fit(X, y)
        >>> monitor = ScorecardMonitor(card, n_bins=4).fit(X.iloc[:300], X.iloc[300:],
        ...                                                y.iloc[:300], y.iloc[300:])
        >>> print(monitor.report())
        Score PSI: 0.1304 (minor) over 4 bands; rows: expected 300, actual 269
        <BLANKLINE>
        Variable stability (CSI):
          worst smoothness  0.1026  minor
          mean radius       0.0663  stable
          mean texture      0.0129  stable
        <BLANKLINE>
        Performance:      KS      AUC     Gini
          expected    0.8987   0.9862   0.9724
          actual      0.9504   0.9960   0.9919
        <BLANKLINE>
        """
        check_is_fitted(self)
        lines = [
            f"Score PSI: {self.psi_:.4f} ({self.psi_flag_}) over "
            f"{len(self.band_edges_) + 1} bands; rows: expected {self.n_rows_[0]}, "
            f"actual {self.n_rows_[1]}",
            "",
            "Variable stability (CSI):",
        ]
        width = max(len(v) for v in self.variables_)
        for u in sorted(range(len(self.variables_)), key=lambda u: (-self.csi_[u], u)):
            lines.append(
                f"  {self.variables_[u]:<{width}}  {self.csi_[u]:.4f}  "
                f"{stability_flag(self.csi_[u])}"
            )
        if self.performance_ is not None:
            lines += ["", "Performance:      KS      AUC     Gini"]
            for name in ("expected", "actual"):
                p = self.performance_[name]
                lines.append(f"  {name:<9}  {p['ks']:7.4f}  {p['auc']:7.4f}  {p['gini']:7.4f}")
        return "\n".join(lines) + "\n"


def _chi2_by_bin(event_e, other_e, event_a, other_a):
    """(sum of the bins' 2 x 2 Pearson chi-squares, number of bins whose margins are all
    positive)."""
    a, b, c, d = (np.asarray(v, dtype=np.float64) for v in (event_e, other_e, event_a, other_a))
    margins = (a + b) * (c + d) * (a + c) * (b + d)
    ok = margins > 0
    n = a + b + c + d
    stat = np.sum(n[ok] * (a[ok] * d[ok] - b[ok] * c[ok]) ** 2 / margins[ok])
    return float(stat), int(ok.sum())
