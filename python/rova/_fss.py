"""rova.fss and rova.collapse: the finite-size-scaling fits and the data
collapse of jackfss on the complement values that the analyses return."""

import dataclasses

import numpy as np

from . import _rova
from ._results import Estimate


@dataclasses.dataclass(frozen=True)
class FssResult:
    """A fit over lattice sizes, as jackfss prints it.

    names, values, errors: the parameters ("limit", "a", "theta" for
    shift; "A", "x", "c" for power; "A", "B" for log), the whole-sample
    fit and the jackknife errors of the complement fits.  chi2, dof, p:
    the correlated chi^2 (the covariance of the sizes from the
    complements), its degrees of freedom and Q(dof/2, chi2/2).
    shrinkage: the weight of the diagonal in that covariance (0 when used
    as estimated).  complements: shape (JACK + 1, npar), row 0 the whole
    sample.  value_errors, fit, residuals: per size, the jackknife error
    of its value, the curve there and (value - fit)/error.
    """

    names: tuple
    values: np.ndarray
    errors: np.ndarray
    chi2: float
    dof: int
    p: float
    shrinkage: float
    complements: np.ndarray
    value_errors: np.ndarray
    fit: np.ndarray
    residuals: np.ndarray

    def __getitem__(self, name):
        """The `Estimate` (value, error) of the parameter `name`."""
        i = self.names.index(name)
        return Estimate(float(self.values[i]), float(self.errors[i]))


def fss(L, values, complements, form="shift", theta=None, omega=None):
    """Fits Y(L) over lattice sizes with the jackknife carried through.

    L: the n lattice sizes; values: the n whole-sample values of the
    quantity; complements: its complement values, shape (n, JACK), row i
    the JACK complements of size i (complement k the same group left out
    of every run of every size).  form: "shift" (Y = limit + a L^-theta,
    theta fixed with theta=), "power" (Y = A L^x (1 + c L^-omega), the
    correction with omega=) or "log" (Y = A + B ln L).  Raises ValueError
    with jackfss's message on too few sizes or a fit that does not
    converge.
    """
    if form == "collapse":
        raise ValueError("a collapse takes the curves of the sizes: call rova.collapse")
    L = np.ascontiguousarray(L, dtype=np.float64)
    values = np.ascontiguousarray(values, dtype=np.float64)
    complements = np.ascontiguousarray(complements, dtype=np.float64)
    if L.ndim != 1 or values.shape != L.shape:
        raise ValueError("L and values must be one-dimensional and of one length")
    if complements.ndim != 2 or complements.shape[0] != L.shape[0]:
        raise ValueError("complements must have the shape (len(L), JACK)")
    if theta is not None and form != "shift":
        raise ValueError("theta applies to the form shift only")
    if omega is not None and form != "power":
        raise ValueError("omega applies to the form power only")
    for name, a in (("L", L), ("values", values), ("complements", complements)):
        if not np.all(np.isfinite(a)):
            raise ValueError("%s holds a number that is not finite" % name)
    if not np.all(L > 0):
        raise ValueError("L must hold positive sizes")
    jack = complements.shape[1]
    d = _rova.fss_fit(L, values, complements.reshape(-1), jack, form,
                      None if theta is None else float(theta),
                      None if omega is None else float(omega))
    d["names"] = tuple(d["names"])
    return FssResult(**d)


@dataclasses.dataclass(frozen=True)
class CollapseResult:
    """A data collapse of the curves of several sizes, as ``jackfss -f
    collapse`` prints it.

    Attributes
    ----------
    names : tuple of str
        ``("beta_c", "inv_nu", "x")``.
    values, errors : numpy.ndarray
        The collapse of the whole sample and the jackknife errors of the
        complement collapses.
    quality : float
        The quality S of Houdayer and Hartmann at the whole-sample
        solution (near 1 for curves that fall on one another within their
        errors).
    points : int
        The points that entered S.
    chi2, dof, p : float, int, float
        ``quality * points``, ``points - 3`` and Q(dof/2, chi2/2) (NaN for
        dof <= 0).
    complements : numpy.ndarray
        Shape (JACK + 1, 3): the parameters of every collapse, row 0 the
        whole sample.
    """

    names: tuple
    values: np.ndarray
    errors: np.ndarray
    quality: float
    points: int
    chi2: float
    dof: int
    p: float
    complements: np.ndarray

    def __getitem__(self, name):
        """The `Estimate` (value, error) of the parameter `name`."""
        i = self.names.index(name)
        return Estimate(float(self.values[i]), float(self.errors[i]))


def collapse(L, beta, values, complements, beta_c=None):
    """Collapses the curves Y_L(beta') of several sizes onto one function.

    Finds beta_c, inv_nu = 1/nu and x for which the points
    ((beta' - beta_c) L^inv_nu, Y L^-x) of every size lie on one curve, by
    the least quality S of J. Houdayer and A. K. Hartmann, Phys. Rev. B 70
    (2004) 014418, each point weighted by the jackknife error of its
    complements; the same collapse of every complement gives the errors.
    The numbers are those of ``jackfss -f collapse``, bit for bit.

    Parameters
    ----------
    L : sequence of float
        The n >= 2 lattice sizes.
    beta : sequence of array_like
        Per size, its m >= 2 strictly ascending beta'.
    values : sequence of array_like
        Per size, the whole-sample curve at its beta' (length m).
    complements : sequence of array_like
        Per size, the complement values, shape (m, JACK): row j the JACK
        complements at beta'[j] (complement k the same group left out of
        every run of every size), as ``complements=`` of ``rova.jackmulti``
        gives them.
    beta_c : float, optional
        Where beta_c starts; the middle of the beta' common to all curves
        by default.  inv_nu starts at 1 and x at 0.

    Returns
    -------
    CollapseResult
        ``r["beta_c"]``, ``r["inv_nu"]``, ``r["x"]`` the Estimates.

    Raises
    ------
    ValueError
        With jackfss's message: fewer than two curves, a curve of fewer
        than two points or of beta' not ascending, arrays of other shapes,
        numbers that are not finite, a zero error, or a collapse that does
        not converge.

    Examples
    --------
    Curves of L = 8, 16, 32 that scale with beta_c = 0.44, 1/nu = 1 and
    x = 0.25, the complements moved a little:

    >>> L = [8, 16, 32]
    >>> beta = [np.linspace(0.40, 0.48, 17)] * 3
    >>> def curve(size, b, shift):
    ...     return size ** 0.25 * (2 + np.tanh(-(b - 0.44 - shift) * size))
    >>> values = [curve(s, b, 0.0) for s, b in zip(L, beta)]
    >>> comps = [np.stack([curve(s, b, 2e-4 * np.sin(k + s)) for k in range(10)], axis=1)
    ...          for s, b in zip(L, beta)]
    >>> r = rova.collapse(L, beta, values, comps)
    >>> print("%.3f %.2f %.2f" % tuple(r.values))
    0.440 1.00 0.25
    >>> r["beta_c"].error < 0.01, r.complements.shape
    (True, (11, 3))
    """
    L = np.ascontiguousarray(L, dtype=np.float64)
    if L.ndim != 1:
        raise ValueError("L must be one-dimensional")
    n = L.shape[0]
    if len(beta) != n or len(values) != n or len(complements) != n:
        raise ValueError("L, beta, values and complements must have one entry per size")
    curves = []
    jack = None
    for i in range(n):
        b = np.ascontiguousarray(beta[i], dtype=np.float64)
        v = np.ascontiguousarray(values[i], dtype=np.float64)
        c = np.ascontiguousarray(complements[i], dtype=np.float64)
        if b.ndim != 1 or v.shape != b.shape:
            raise ValueError("beta and values of size %g must be one-dimensional and of one length"
                             % L[i])
        if c.ndim != 2 or c.shape[0] != b.shape[0]:
            raise ValueError("complements of size %g must have the shape (len(beta), JACK)" % L[i])
        if jack is None:
            jack = c.shape[1]
        elif c.shape[1] != jack:
            raise ValueError("complements of size %g have JACK = %d, not %d as the first"
                             % (L[i], c.shape[1], jack))
        curves.append((float(L[i]), b, v, c.reshape(-1)))
    d = _rova.fss_collapse(curves, 0 if jack is None else jack,
                           None if beta_c is None else float(beta_c))
    d["names"] = tuple(d["names"])
    return CollapseResult(**d)
