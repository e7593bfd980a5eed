"""rova.jackrew: jackstat's estimates reweighted to a list of beta'; the
beta' list, its labels, the peaks, and the notices on thin samples that
jackrew and jackmulti share."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, Iterator, NamedTuple, Optional, Tuple, Union

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _inputs, _rova
from ._errors import reraise, warn_notices
from ._results import (Estimate, Estimators, estimator_columns, frozen, index_of, records,
                       scaled, to_dict)

__all__ = ["Peak", "Peaks", "JackrewResult", "jackrew", "format_beta"]

Doubles = NDArray[np.float64]
BetaList = Union[str, bytes, ArrayLike]


class Peak(NamedTuple):
    """The maximum of a reweighted curve (CV or CHI), as jackrew prints
    it: ``# peak CV  beta= at dat  max= max dmax`` (the names of rova.h's
    RewPeak).

    Attributes
    ----------
    inside : bool
        False when no list value inside the range is above both ends
        (``# peak CV none inside [lo, hi]``); then only lo, hi and flat
        mean anything.
    lo, hi : float
        The range of the beta' list.
    at, dat : float
        beta' of the maximum, refined to 1e-9, and its jackknife error.
    max, dmax : float
        The maximum and its jackknife error.
    flat : bool
        The curve is flat over the list, so it has no peak.

    The complements' peaks are on `Peaks`.
    """

    inside: bool
    lo: float
    hi: float
    at: float
    dat: float
    max: float
    dmax: float
    flat: bool


@dataclass(frozen=True, slots=True)
class Peaks:
    """The peaks of CV and CHI: ``peaks["CV"]`` or ``peaks.CV``.

    Attributes
    ----------
    CV, CHI : Peak
    complements_at, complements_max : numpy.ndarray or None
        With ``complements=True``, shape (jack, 2), column 0 CV and
        column 1 CHI: the peak of complement k (group k left out), its
        beta' and its maximum, NaN where that complement's curve has no
        peak; a peak's ``dat`` and ``dmax`` are ``sqrt(sum_k (c_k -
        mean)^2)`` of its column, bit for bit.  Row k - 1 holds the B and
        X of the lines ``# peak CV k B X`` and ``# peak CHI k B X`` that
        ``-J`` writes, k = 1..jack.  None when not asked for.
    """

    CV: Peak
    CHI: Peak
    complements_at: Optional[NDArray[np.float64]] = None
    complements_max: Optional[NDArray[np.float64]] = None

    def __getitem__(self, name: str) -> Peak:
        if name == "CV":
            return self.CV
        if name == "CHI":
            return self.CHI
        raise KeyError(name)

    def keys(self) -> Tuple[str, str]:
        return ("CV", "CHI")

    def values(self) -> Tuple[Peak, Peak]:
        return (self.CV, self.CHI)

    def __iter__(self) -> Iterator[str]:
        return iter(("CV", "CHI"))


def peaks_of(found: Any, comp: Any = None) -> Optional[Peaks]:
    """The peaks, with the complements' peaks (jack, 2, 2) when given."""
    if found is None:
        return None
    at = mx = None
    if comp is not None:
        at, mx = np.ascontiguousarray(comp[:, :, 0]), np.ascontiguousarray(comp[:, :, 1])
        frozen(at, mx)
    cv, chi = (Peak(bool(p[0]), float(p[1]), float(p[2]), float(p[3]), float(p[4]), float(p[5]),
                    float(p[6]), bool(p[7])) for p in found)
    return Peaks(cv, chi, at, mx)


def format_beta(b: float) -> str:
    """beta' as jackrew labels its result lines.

    The shortest ``%.Ng`` with N >= 6 that reads back to the same double:
    ``%g`` wherever six digits are exact, more digits where they are not,
    so that neighbouring values of a fine list keep distinct labels.

    Parameters
    ----------
    b : float

    Returns
    -------
    str

    Examples
    --------
    >>> rova.format_beta(0.43)
    '0.43'
    >>> rova.format_beta(0.4 + 0.01)
    '0.41000000000000003'
    """
    return str(_rova.format_beta(_inputs.real(b, "b")))


def beta_list(betas: BetaList, snap: float) -> Doubles:
    """The beta' values: jackrew's -B text, or numbers."""
    if isinstance(betas, (str, bytes)):
        text = betas.decode() if isinstance(betas, bytes) else betas
        try:
            return _rova.beta_list(text, snap)
        except ValueError as exc:
            reraise(exc)
    given = np.asarray(betas)
    a = _inputs.series(given.reshape(1) if given.ndim == 0 else given, "betas")
    if a is given:
        a = a.copy()          # the result's own, read-only
    if a.shape[0] == 0:
        raise ValueError("betas must hold at least one value")
    if not np.isfinite(a).all():
        raise ValueError("betas must be finite")
    return a


class Thin(NamedTuple):
    """Where a curve's effective sample is thin, and the notices on it."""

    fraction: Doubles        # ess / used
    understated: NDArray[np.bool_]  # ess < used / 3
    low: NDArray[np.bool_]   # ess < used / 100: a notice of its own


def thin(ess: Doubles, used: int) -> Thin:
    u = float(used)
    with np.errstate(divide="ignore", invalid="ignore"):
        fraction = ess / u
    understated, low = ess < u / 3.0, ess < 0.01 * u
    frozen(fraction, understated)
    return Thin(fraction, understated, low)


@dataclass(frozen=True, slots=True, eq=False)
class JackrewResult(Estimators):
    """jackstat's estimates reweighted to a list of beta'.

    Each attribute is named with the part of jackrew's output it holds.

    Attributes
    ----------
    betas : numpy.ndarray
        The beta' values, in the order given: the first column.
    values, errors : numpy.ndarray
        Shape (len(betas), 10): row i holds the columns ``E dE CV dCV ...
        COV dCOV`` of jackrew's line at betas[i].
    ess : numpy.ndarray
        The effective sample (sum w)^2 / sum w^2 at each beta'.
    ess_fraction : numpy.ndarray
        ess / ndat at each beta'.
    understated : numpy.ndarray of bool
        ess below a third of ndat: the beta' that jackrew's notice names
        ("errors may be understated there").
    peaks : Peaks or None
        With ``peaks=True``, the lines ``# peak CV`` and ``# peak CHI``:
        ``peaks["CV"]``, ``peaks["CHI"]`` (with ``complements=True`` also
        ``peaks.complements_at`` and ``peaks.complements_max``).
    beta : float
        The beta the sample was simulated at (``-b``).
    ndat, ngiven, ncomp, binw, jack : int
        As for `JackstatResult`: NDAT (pairs used), the pairs given,
        NDATinBIN, BINWIDTH, JACKGRPS.
    n, m, ne : float
        The settings.
    complements : numpy.ndarray or None
        With ``complements=True``, shape (jack, len(betas), 10):
        ``complements[k, i]`` the ten estimators at betas[i] on the
        complement of group k (group k left out; the programs count the
        groups from 1), scaled as ``values`` (CV by beta'*NE*beta', CHI
        by M); ``values[i]`` is their mean and ``errors[i]``
        ``sqrt(sum_k (c_k - mean)^2)`` (bit for bit for all but CV and
        CHI, which the core scales after the jackknife: there to
        rounding).  ``complements[k - 1, i]`` is the line ``beta' k E CV
        ... COV`` that ``jackrew -J`` writes for k = 1..jack (its k = 0,
        the whole sample, is not kept).  None when not asked for.

    ``r["CV"]`` or ``r[1]`` is an `Estimate` of arrays along the list.
    """

    betas: Doubles
    values: Doubles
    errors: Doubles
    ess: Doubles
    ess_fraction: Doubles
    understated: NDArray[np.bool_]
    peaks: Optional[Peaks]
    beta: float
    ndat: int
    ngiven: int
    ncomp: int
    binw: int
    jack: int
    n: float
    m: float
    ne: float
    complements: Optional[Doubles] = None

    def __getitem__(self, key: Any) -> Estimate[Doubles]:
        return self._estimate(index_of(key))

    def report(self, verbose: bool = False) -> str:
        """The report of jackrew: jackstat's fifteen header lines, a result
        line per beta' and with peaks the two peak lines, with the four
        count columns when verbose (``-v``)."""
        peaks = None if self.peaks is None else tuple(self.peaks.values())
        return str(_rova.rew_report(self.betas, self.values, self.errors, peaks, self.jack,
                                    self.n, self.m, self.ne, self.beta, self.binw, bool(verbose)))

    def __str__(self) -> str:
        return self.report()

    def to_dict(self) -> Dict[str, Any]:
        """The attributes as a dict (the peaks as dicts too)."""
        return to_dict(self)

    def to_array(self) -> NDArray[Any]:
        """jackrew's lines, a row per beta': a structured array with the
        fields beta, E, dE, CV, dCV, ..., COV, dCOV, ess, ess_fraction,
        understated."""
        return records([("beta", self.betas)] + estimator_columns(self.values, self.errors)
                       + [("ess", self.ess), ("ess_fraction", self.ess_fraction),
                          ("understated", self.understated)])

    def __repr__(self) -> str:
        return "<rova.JackrewResult at %d values of beta' from beta=%g>" % (
            len(self.betas), self.beta)


def jackrew(e: ArrayLike, o: ArrayLike, beta: float, betas: BetaList, jack: int = 10,
            n: float = 1.0, m: Optional[float] = None, ne: float = 1.0, peaks: bool = False,
            threads: int = 1, complements: bool = False) -> JackrewResult:
    """jackstat's estimates at other inverse temperatures, by reweighting.

    Single-histogram reweighting (A. M. Ferrenberg and R. H. Swendsen,
    Phys. Rev. Lett. 61 (1988) 2635): at beta' pair i weighs
    ``w_i = exp(-(beta' - beta) E_i)``; every moment of jackstat becomes
    the weighted average over the complement of each jackknife group, and
    the estimators and errors follow by jackstat's formulas, CV scaled by
    beta'^2 NE.  At beta' equal to beta the row is jackstat's own result.

    Parameters
    ----------
    e, o : array_like
        Energies (totals, as the weights need them) and observables.
    beta : float
        The beta the sample was simulated at (jackrew's ``-b``), finite.
    betas : array_like or str
        The beta' values: numbers, or jackrew's ``-B`` list as a string
        ("0.40:0.46:0.005,0.5": numbers and FROM:TO:STEP ranges).
    jack, n, m, ne : optional
        As for `jackstat`.
    peaks : bool, optional
        Find the maxima of CV and CHI with their jackknife errors
        (jackrew's ``-P``).
    threads : int, optional
        As for `jacktau`.
    complements : bool, optional
        Keep every estimator's value on each group's complement
        (`JackrewResult.complements`, and the peaks' with ``peaks``), as
        ``jackrew -J`` writes them.

    Returns
    -------
    JackrewResult

    Raises
    ------
    ValueError
        As for `jackstat`; for a beta that is not finite ('Not a finite
        beta: "nan"', as jackmulti says of a run's), and a bad beta list
        (empty, not finite, a bad item or a zero step, more than 100000
        values: 'Zero step in betas: "0.4:0.5:0"').
    TypeError, MemoryError, KeyboardInterrupt
        As for `jacktau`.

    Warns
    -----
    SampleWarning
        jackrew's notices: for each beta' whose effective sample is below
        1 % of the pairs used (``kind="thin"``), and one naming the ranges
        of beta' where it is below a third (``"understated"``).

    Examples
    --------
    >>> e = np.array([-8., -12., -8., -4., -8., -12., -16., -8., -4., -8.])
    >>> o = np.array([2., 4., 2., 0., 2., 4., 4., 2., 0., 2.])
    >>> r = rova.jackrew(e, o, 0.4, "0.38:0.42:0.02", jack=5)
    >>> r.betas
    array([0.38, 0.4 , 0.42])
    >>> cv, dcv = r["CV"]
    >>> cv[1] == rova.jackstat(e, o, jack=5, beta=0.4)["CV"].value
    True
    >>> r.understated
    array([False, False, False])
    """
    j, nn, mm, nne, b = _inputs.settings(jack, n, m, ne, beta)
    b = _inputs.beta_of(b, "beta")
    nthreads = _inputs.threads(threads)
    values_b = beta_list(betas, b)
    ea, oa = _inputs.pairs(e, o)
    try:
        d = _rova.jackrew(ea, oa, j, nn, mm, nne, b, values_b, bool(peaks), nthreads,
                          complements=bool(complements))
    except ValueError as exc:
        reraise(exc)
    comp = scaled(d["complements"], values_b, nne, mm)
    frozen(values_b, d["values"], d["errors"], d["ess"], comp)
    t = thin(d["ess"], d["nused"])
    warn_notices(d["notices"], stacklevel=2)
    return JackrewResult(values_b, d["values"], d["errors"], d["ess"], t.fraction,
                         t.understated, peaks_of(d["peaks"], d["peak_complements"]), b,
                         d["nused"], d["ndat"], d["ncomp"], d["binw"], j, nn, mm, nne, comp)
