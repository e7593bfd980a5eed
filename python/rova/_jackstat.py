"""rova.jackstat: the ten jackknife estimates of jackstat."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, Optional

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _inputs, _rova
from ._errors import reraise
from ._results import (Estimate, Estimators, estimator_columns, frozen, index_of, records,
                       scaled, to_dict)

__all__ = ["JackstatResult", "jackstat"]


@dataclass(frozen=True, slots=True, eq=False)
class JackstatResult(Estimators):
    """The ten jackknife estimates of jackstat with their errors.

    Each attribute is named with the column of jackstat's report it holds.

    Attributes
    ----------
    values, errors : numpy.ndarray
        The jackknife means and errors, float64 arrays of ten in report
        order (``names``): ``values[k]`` and ``errors[k]`` are the columns
        ``E dE CV dCV ... COV dCOV`` of jackstat's result line.
    ndat : int
        The pairs used, ``jack * binw``: the column NDAT of ``jackstat -v``.
    ngiven : int
        The pairs given, ``len(e)`` (the "N = ... data" of the header).
    ncomp : int
        The pairs of each group's complement, ``(jack - 1) * binw``:
        NDATinBIN.
    binw : int
        The pairs per group, ``ngiven // jack``: BINWIDTH.
    jack : int
        The groups: JACKGRPS (jackstat's ``-j``).
    n, m, ne, beta : float
        The settings (``-n``, ``-m`` after jackstat's fix-up, ``-e``,
        ``-b``): NM, M, NE and the column beta.
    complements : numpy.ndarray or None
        With ``complements=True``, shape (jack, 10): row k holds the ten
        estimators on the complement of group k (every used pair outside
        group k, the groups counted from 0 where the programs count
        them from 1), in report order, scaled as ``values`` (CV by
        beta*NE*beta, CHI by M).  ``values`` is their mean and
        ``errors`` ``sqrt(sum_k (c_k - mean)^2)``, bit for bit but for
        CV and CHI, whose factor the core applies after the jackknife
        (there to rounding); complement k is the
        same slice of the pairs in every call on the same pairs and
        jack, so complements of several calls combine row by row.
        None when not asked for.

    ``r["CV"]`` or ``r[1]`` is an `Estimate` ``(value, error)``;
    ``str(r)`` and ``r.report()`` are the report that jackstat prints,
    byte for byte.
    """

    values: NDArray[np.float64]
    errors: NDArray[np.float64]
    ndat: int
    ngiven: int
    ncomp: int
    binw: int
    jack: int
    n: float
    m: float
    ne: float
    beta: float
    complements: Optional[NDArray[np.float64]] = None

    def __getitem__(self, key: Any) -> Estimate[float]:
        return self._estimate(index_of(key))

    def _estimate(self, k: int) -> Estimate[float]:
        return Estimate(float(self.values[k]), float(self.errors[k]))

    def report(self, verbose: bool = False) -> str:
        """The report of jackstat: fifteen header lines and the result line,
        with the four count columns when verbose (jackstat's ``-v``)."""
        return _rova.report(self.values, self.errors, self.jack, self.n, self.m, self.ne,
                            self.beta, self.binw, bool(verbose))

    def to_dict(self) -> Dict[str, Any]:
        """The attributes as a dict."""
        return to_dict(self)

    def to_array(self) -> NDArray[Any]:
        """One row of the estimators as jackstat's result line has them:
        a structured array with the fields ``E dE CV dCV ... COV dCOV``."""
        return records([(name, col.reshape(1)) for name, col in
                        estimator_columns(self.values, self.errors)])

    def __str__(self) -> str:
        return self.report()

    def __repr__(self) -> str:
        return "<rova.JackstatResult of %d pairs, %d groups of %d: %s>" % (
            self.ndat, self.jack, self.binw,
            ", ".join("%s=%.6g" % (k, v) for k, v in zip(self.names[:4], self.values[:4])))


def jackstat(e: ArrayLike, o: ArrayLike, jack: int = 10, n: float = 1.0,
             m: Optional[float] = None, ne: float = 1.0, beta: float = 1.0,
             complements: bool = False) -> JackstatResult:
    """The ten estimators of jackstat with jackknife errors.

    The pairs are split into `jack` consecutive groups of
    ``binw = len(e) // jack`` pairs (the last ``len(e) % jack`` pairs are
    not used).  For each group k every moment is averaged over all used
    pairs but those of group k, the estimators are formed from those
    averages, and each result is the mean of the `jack` values X_k with
    the error ``sqrt(sum_k (X_k - mean)^2)``.

    Parameters
    ----------
    e, o : array_like
        Energies and observables, one-dimensional, of equal length.
    jack : int, optional
        Jackknife groups (jackstat's ``-j``), at least 1.
    n : float, optional
        Normalization N of the observable (``-n``).
    m : float, optional
        Normalization M of the fluctuations, the factor of CHI (``-m``);
        None, zero or negative: N.
    ne : float, optional
        Normalization NE of the energy (``-e``).
    beta : float, optional
        Inverse temperature, the factor of CV (``-b``).
    complements : bool, optional
        Keep the value of each estimator on each group's complement
        (`JackstatResult.complements`), to carry the jackknife into
        quantities of one's own.

    Returns
    -------
    JackstatResult

    Raises
    ------
    ValueError
        For arrays of different lengths or not one-dimensional, jack below
        1, or fewer pairs than groups (jackstat's message).
    TypeError
        For values that are not real numbers (text, None, complex
        numbers, a masked array with masked values), and for settings of
        the wrong kind (``jack=True``, a complex ``n``).
    MemoryError
        When the core cannot have its memory.

    Examples
    --------
    >>> e = np.array([-8., -12., -8., -4., -8., -12., -16., -8., -4., -8.])
    >>> o = np.array([2., 4., 2., 0., 2., 4., 4., 2., 0., 2.])
    >>> r = rova.jackstat(e, o, jack=5)
    >>> r["E"]
    Estimate(value=-8.8, error=1.3416407864998738)
    >>> cv, dcv = r["CV"]
    >>> r.values[1] == cv == r[1].value, r.binw, r.ndat
    (True, 2, 10)
    >>> print(str(r).splitlines()[0])
    # N = 10 data. JACK =  5 groups
    >>> print(r.report(verbose=True).splitlines()[-1][:60])
    1  -8.8 1.34164078649987  11.8 4.69574275274956  2.2 0.54772
    >>> r.to_array()["dE"]
    array([1.34164079])

    The complements carry the jackknife into a function of the
    estimates, here the ratio CHI / CV:

    >>> c = rova.jackstat(e, o, jack=5, complements=True).complements
    >>> c.shape, bool(c[:, 0].mean() == r.values[0])
    ((5, 10), True)
    >>> x = c[:, 3] / c[:, 1]
    >>> print("%.4f +- %.4f" % (x.mean(), np.sqrt(((x - x.mean()) ** 2).sum())))
    0.1678 +- 0.0920
    """
    settings = _inputs.settings(jack, n, m, ne, beta)
    ea, oa = _inputs.pairs(e, o)
    try:
        values, errors, ngiven, nused, ncomp, binw, comp = _rova.jackstat(
            ea, oa, *settings, complements=bool(complements))
    except ValueError as exc:
        reraise(exc)
    j, nn, mm, nne, b = settings
    comp = scaled(comp, np.array([b]), nne, mm)
    frozen(values, errors, comp)
    return JackstatResult(values, errors, nused, ngiven, ncomp, binw, j, nn, mm, nne, b,
                          None if comp is None else comp[:, 0, :])
