"""The scorecard's linear model on the WoE columns: the rows folded into their distinct
(WoE row, label) pairs with summed weights when that pays, and the default L2-penalised
logistic regression solved by Newton's method.

Folding keeps the objective: a weighted sum of per-row losses is the same sum over distinct
rows with their weights added, and the total weight (which scikit-learn divides by) is kept.
"""

import numpy as np
from scipy.linalg import cho_factor, cho_solve
from scipy.linalg.blas import dsyrk as syrk
from scipy.special import expit

# Rows per chunk of the Newton pass: a chunk of the WoE columns and its temporaries stay in
# cache while its share of the gradient and of the Hessian is summed.
_CHUNK = 8192
# Rows of the start: the solution on every k-th row, fewer than this, is a start from which
# Newton's method on every row needs two or three steps.
_START_ROWS = 16384
# Newton stops after a step whose largest entry (relative to the largest coefficient, at least
# 1) is below _STEP_TOL: the error left is about its square.
_STEP_TOL = 1e-5
# A step that moves no row's log-odds by more than this is taken without a line search.
_QUADRATIC = 0.5
# After a step taken whole, the next Hessian is the last one corrected by the change of the
# gradient (BFGS) rather than a new pass over the rows (which costs three gradients): the
# steps then shrink superlinearly instead of quadratically. Such a step is the last when
# the error it leaves, about step^2 / previous step, is below _SECANT_TOL (relative to the
# largest coefficient, at least 1); a step that shrinks less than _SECANT_RATE times the
# previous one asks for the exact Hessian again.
_SECANT_TOL = 1e-10
_SECANT_RATE = 0.25
_MAX_ITER = 100
# Rows looked at to guess whether folding pays when the combinations could be many.
_PROBE_ROWS = 2048


def _codes(X, tables):
    """Per column the index of each row's value among the column's possible values (its
    bins' WoE and the neutral 0 of unseen categories), and the number of those values."""
    codes, sizes = [], []
    for j, table in enumerate(tables):
        values = np.unique(np.append(np.asarray(table, dtype=np.float64), 0.0))
        codes.append(np.searchsorted(values, X[:, j]))
        sizes.append(len(values))
    return codes, sizes


def _keys(codes, sizes, label):
    key = label.astype(np.int64)
    for code, size in zip(codes, sizes):
        key = key * size + code
    return key


def fold(X, y, w, tables):
    """(X, y, w) of the distinct (row of X, label y) pairs in order of first appearance, each
    weighing the sum of its rows' weights; None when the rows would not fold to at most half
    as many. `tables`: the possible values of every column (each variable's WoE table). The
    label `y` holds codes 0/1."""
    n, p = X.shape
    if n < 4 or p == 0:
        return None
    sizes = [len(np.unique(np.append(np.asarray(t, dtype=np.float64), 0.0))) for t in tables]
    combinations = 2.0 * float(np.prod(np.asarray(sizes, dtype=np.float64)))
    if combinations > 2.0**62:
        return None
    if combinations > n / 2:
        # A sample's share of distinct rows is (in expectation) no smaller than the whole
        # set's: when a sample of every k-th row does not fold to half, the whole set is not
        # looked at (a cheap look that misses some sets that would fold).
        probe = slice(0, n, max(1, n // _PROBE_ROWS))
        codes, _ = _codes(X[probe], tables)
        sample = _keys(codes, sizes, y[probe])
        if len(np.unique(sample)) > len(sample) / 2:
            return None
    codes, _ = _codes(X, tables)
    for j, (code, table) in enumerate(zip(codes, tables)):
        values = np.unique(np.append(np.asarray(table, dtype=np.float64), 0.0))
        if not np.array_equal(values[np.minimum(code, len(values) - 1)], X[:, j]):
            return None  # a value outside the column's table: no folding on a guess
    keys = _keys(codes, sizes, y)
    _, first, inverse = np.unique(keys, return_index=True, return_inverse=True)
    if len(first) > n / 2:
        return None
    order = np.argsort(first, kind="stable")
    rank = np.empty(len(order), dtype=np.int64)
    rank[order] = np.arange(len(order))
    weights = np.bincount(rank[inverse.ravel()], weights=w, minlength=len(order))
    rows = first[order]
    return np.asfortranarray(X[rows]), y[rows], weights


def _pass(X, y, w, coef, intercept, with_loss, with_hessian=True):
    """(sum w * log-loss or None, its gradient, its Hessian or None) at (coef, intercept),
    the intercept last; one pass over the rows by chunks."""
    n, p = X.shape
    loss = 0.0 if with_loss else None
    grad = np.zeros(p + 1)
    hess = np.zeros((p + 1, p + 1)) if with_hessian else None
    for start in range(0, n, _CHUNK):
        rows = slice(start, min(start + _CHUNK, n))
        Xc, yc, wc = X[rows], y[rows], w[rows]
        eta = Xc @ coef + intercept
        if with_loss:  # log(1 + e^eta) - y * eta, without overflow
            loss += float(wc @ (np.logaddexp(0.0, eta) - yc * eta))
        prob = expit(eta)
        residual = wc * (prob - yc)
        grad[:p] += Xc.T @ residual
        grad[p] += residual.sum()
        if not with_hessian:
            continue
        h = wc * prob * (1.0 - prob)
        root = np.sqrt(h)
        # The Hessian's lower triangle from the rows scaled by sqrt(h) (syrk: half a gemm).
        scaled = np.asfortranarray(Xc * root[:, None])
        hess[:p, :p] += syrk(1.0, scaled, trans=1, lower=1)
        hess[p, :p] += root @ scaled
        hess[p, p] += h.sum()
    if not with_hessian:
        return loss, grad, None
    lower = np.tril(hess)
    return loss, grad, lower + np.tril(lower, -1).T


def _objective(X, y, w, theta, penalty):
    """sum w * log-loss + the penalty at theta (the intercept last)."""
    p = X.shape[1]
    loss = 0.0
    for start in range(0, X.shape[0], _CHUNK):
        rows = slice(start, min(start + _CHUNK, X.shape[0]))
        eta = X[rows] @ theta[:p] + theta[p]
        loss += float(w[rows] @ (np.logaddexp(0.0, eta) - y[rows] * eta))
    return loss + 0.5 * float(np.sum(penalty * theta**2))


def _reach(X):
    """Per column its largest absolute value, the intercept's 1 last."""
    return np.append(np.maximum(X.max(axis=0, initial=0.0), -X.min(axis=0, initial=0.0)), 1.0)


def _newton(X, y, w, C, coef, intercept, bound=None):
    """Newton's method from (coef, intercept). A step that moves no row's log-odds by more
    than _QUADRATIC (bounded by the columns' largest absolute values) is taken whole, where
    the loss is close to its quadratic model, and the next Hessian is a BFGS correction of
    the last; a larger step after a backtracking line search on the objective, with the
    exact Hessian. `bound`: an upper bound of each column's largest absolute value, the
    intercept's 1 last, tried before the exact values are looked for. Returns (coef,
    intercept, iterations)."""
    p = X.shape[1]
    penalty = np.append(np.full(p, 1.0 / C), 0.0)  # the intercept is not penalised
    theta = np.append(coef, intercept)
    reach = None
    _, grad, hess = _pass(X, y, w, theta[:p], theta[p], False)
    H = hess + np.diag(penalty)
    exact, previous = True, None  # whether H is the Hessian at theta; the last step's size
    objective = None
    for iteration in range(1, _MAX_ITER + 1):
        g = grad + penalty * theta
        try:
            step = -cho_solve(cho_factor(H, lower=True), g)
        except np.linalg.LinAlgError:
            step = -np.linalg.lstsq(H, g, rcond=None)[0]
        size = np.max(np.abs(step))
        scale = max(1.0, np.max(np.abs(theta)))
        if exact and size <= _STEP_TOL * scale:
            theta = theta + step
            return theta[:p], float(theta[p]), iteration
        if not exact and previous is not None and size * size <= _SECANT_TOL * scale * previous:
            theta = theta + step
            return theta[:p], float(theta[p]), iteration
        slope = float(g @ step)
        quadratic = bound is not None and float(np.abs(step) @ bound) <= _QUADRATIC
        if not quadratic:
            reach = _reach(X) if reach is None else reach
            quadratic = float(np.abs(step) @ reach) <= _QUADRATIC
        if quadratic:
            theta = theta + step
            objective = None
            # The exact Hessian again when the corrected one stops paying (the steps shrink
            # too slowly, or the gradient's change says nothing of the curvature).
            renew = not exact and previous is not None and size > _SECANT_RATE * previous
            _, new_grad, hess = _pass(X, y, w, theta[:p], theta[p], False, renew)
            change = (new_grad - grad) + penalty * step
            curvature = float(change @ step)
            if hess is None:
                # Each rank-one term scaled by its square root: huge weights (the gradient
                # near float64's largest values) would overflow the plain outer products.
                Hs = H @ step
                along = float(step @ Hs)
                if curvature > 0.0 and along > 0.0:
                    with np.errstate(over="ignore", invalid="ignore"):
                        down, up = Hs / np.sqrt(along), change / np.sqrt(curvature)
                        H_next = H - np.outer(down, down) + np.outer(up, up)
                    if np.isfinite(H_next).all():
                        grad, H, exact, previous = new_grad, H_next, False, size
                        continue
                _, new_grad, hess = _pass(X, y, w, theta[:p], theta[p], False)
            grad = new_grad
            H, exact, previous = hess + np.diag(penalty), True, None
            continue
        if objective is None:
            objective = _objective(X, y, w, theta, penalty)
        t = 1.0
        while True:
            trial = theta + t * step
            loss, grad, hess = _pass(X, y, w, trial[:p], trial[p], True)
            value = loss + 0.5 * float(np.sum(penalty * trial**2))
            if value <= objective + 1e-4 * t * slope or t < 1e-10:
                break
            t *= 0.5
        theta, objective = trial, value
        H, exact, previous = hess + np.diag(penalty), True, None
    return theta[:p], float(theta[p]), _MAX_ITER


def logistic_newton(X, y, w, C=1.0, bound=None):
    """(coef, intercept, iterations) minimising sum w * log-loss(y, X @ coef + intercept) +
    |coef|^2 / (2 C): scikit-learn's LogisticRegression(C=C) objective (its division by the
    total weight changes no minimiser). y holds 0/1, w positive weights. `bound`: when known,
    an upper bound of each column's largest absolute value (saves looking at every row)."""
    n, p = X.shape
    X = np.asarray(X, dtype=np.float64)
    y = np.asarray(y, dtype=np.float64)
    w = np.asarray(w, dtype=np.float64)
    total = w.sum()
    rate = min(max(float(w @ y) / total, 1e-12), 1 - 1e-12)
    coef, intercept = np.zeros(p), float(np.log(rate / (1 - rate)))
    if n >= 4 * _START_ROWS:
        # A start from every k-th row, its weights scaled to the whole set's total so that
        # the penalty weighs the same.
        k = n // _START_ROWS
        sub = slice(0, n, k)
        ws = w[sub]
        coef, intercept, _ = _newton(
            np.asfortranarray(X[sub]), y[sub], ws * (total / ws.sum()), C, coef, intercept
        )
    if bound is not None:
        bound = np.append(np.asarray(bound, dtype=np.float64), 1.0)
    return _newton(X, y, w, C, coef, intercept, bound)


def fit_linear(given, estimator, X, y, sample_weight, classes, tables):
    """The scorecard's fitted linear model on the WoE columns X.

    `given`: the Scorecard's `estimator` parameter. None: the default LogisticRegression's
    objective solved here (`logistic_newton`), the result a LogisticRegression holding the
    coefficients, on the folded rows when folding pays. Otherwise `estimator` (a fresh
    clone) is fitted on X as it is. `classes`: the binner's two classes, `tables`: every
    column's WoE values."""
    y = np.asarray(y)
    if given is None:
        if X.shape[1] == 0:  # the binner selected no variable: as LogisticRegression says it
            raise ValueError(
                f"Found array with 0 feature(s) (shape={X.shape}) while a minimum of 1 is "
                f"required by {type(estimator).__name__}."
            )
        labels = (y == classes[1]).astype(np.float64)
        w = np.ones(len(y)) if sample_weight is None else sample_weight
        X = np.asfortranarray(X, dtype=np.float64)
        folded = fold(X, labels, w, tables)
        if folded is not None:
            X, labels, w = folded
        # Every WoE value is one of its column's table: the tables bound the columns.
        bound = [np.max(np.abs(t), initial=0.0) for t in tables]
        coef, intercept, n_iter = logistic_newton(X, labels, w, C=estimator.C, bound=bound)
        estimator.classes_ = np.asarray(classes)
        estimator.coef_ = coef.reshape(1, -1)
        estimator.intercept_ = np.array([intercept])
        estimator.n_features_in_ = X.shape[1]
        estimator.n_iter_ = np.array([n_iter], dtype=np.int32)
        return estimator
    # A given estimator is fitted on every row, in the layout it has always been given: its
    # model is exactly `estimator.fit(binner.transform(X), y)`, which folding would change in
    # the last bits (and, for stochastic or order-dependent estimators, more).
    X = np.ascontiguousarray(X, dtype=np.float64)
    if sample_weight is None:
        return estimator.fit(X, y)
    return estimator.fit(X, y, sample_weight=sample_weight)
