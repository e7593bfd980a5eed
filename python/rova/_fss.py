"""rova.fss: the finite-size-scaling fits of jackfss on the complement
values that the analyses return."""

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
