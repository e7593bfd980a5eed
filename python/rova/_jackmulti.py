"""rova.jackmulti and rova.crossings: several runs combined by
multiple-histogram reweighting, and the crossings of the Binder ratio of
two sets of runs."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, List, NamedTuple, Optional, Sequence, Tuple

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _inputs, _rova
from ._errors import reraise, warn_notices
from ._jackrew import BetaList, Peaks, beta_list, format_beta, peaks_of, thin
from ._results import (Estimate, Estimators, estimator_columns, frozen, index_of, records,
                       scaled, to_dict)

__all__ = ["Overlap", "Crossing", "RunSet", "JackmultiResult", "CrossingsResult", "jackmulti",
           "crossings"]

Doubles = NDArray[np.float64]
Run = Tuple[float, ArrayLike, ArrayLike]


class Overlap(NamedTuple):
    """The smallest overlap of neighbouring runs, as jackmulti's line
    ``# overlap: smallest value between beta= beta_lo and beta= beta_hi``.

    Attributes
    ----------
    value : float
        min(O_rs, O_sr) of the neighbouring runs r, s in order of beta
        with the smallest one; MBAR's overlap matrix, 1/2 for two
        identical runs, near 0 for runs whose energy histograms do not
        overlap.
    lo, hi : int
        The two runs, indices into the runs given (rova.h's
        MultiOverlap).
    beta_lo, beta_hi : float
        Their betas.
    """

    value: float
    lo: int
    hi: int
    beta_lo: float
    beta_hi: float


class Crossing(NamedTuple):
    """A crossing of the Binder ratios of two sets, as jackmulti -X's line
    ``# crossing BC beta= at dat  value= value dvalue`` (the names of
    rova.h's BCCrossing).

    Attributes
    ----------
    at, dat : float
        The zero of BC_A - BC_B, refined to 1e-9 in beta', and its
        jackknife error.
    value, dvalue : float
        BC_A there and its jackknife error.

    The complements' crossings are on `CrossingsResult`.
    """

    at: float
    dat: float
    value: float
    dvalue: float


@dataclass(frozen=True, slots=True, eq=False)
class RunSet:
    """The run lines of a set of runs, as jackmulti prints them.

    Attributes
    ----------
    run_betas : numpy.ndarray
        The beta of each run (``# run r: beta= ...``).
    f, df : numpy.ndarray
        Its free energy (0 for the first run) and the jackknife error:
        ``f=``, ``df=``.
    g : numpy.ndarray
        Its statistical inefficiency (1 unless ``g=True``): ``g=``.
    run_ndat : numpy.ndarray of int
        Its pairs used, ``jack * (len(e) // jack)``: ``N= ... data``.
    overlap : Overlap or None
        The smallest overlap of neighbouring runs (None with one run:
        ``# overlap: none``).
    ndat, ngiven, ncomp, binw : int
        The totals over the runs: NDAT (pairs used), the pairs given,
        NDATinBIN and BINWIDTH of ``jackmulti -v``.
    largest : int
        The pairs used of the largest run, which the notices on thin
        samples count against.
    """

    run_betas: Doubles
    f: Doubles
    df: Doubles
    g: Doubles
    run_ndat: NDArray[np.int_]
    overlap: Optional[Overlap]
    ndat: int
    ngiven: int
    ncomp: int
    binw: int
    largest: int

    def to_dict(self) -> Dict[str, Any]:
        """The attributes as a dict."""
        return to_dict(self)

    def to_array(self) -> NDArray[Any]:
        """The run lines, a row per run: fields beta, ndat, f, df, g."""
        return records([("beta", self.run_betas), ("ndat", self.run_ndat), ("f", self.f),
                        ("df", self.df), ("g", self.g)])


def _runs(runs: Sequence[Run], name: str) -> List[Tuple[float, Doubles, Doubles]]:
    """runs as a list of (beta, e, o) with e and o as the analyses take
    them."""
    try:
        items = list(runs)
    except TypeError:
        raise TypeError("%s must be a sequence of (beta, e, o)" % name) from None
    if not items:
        raise ValueError("%s must hold at least one run" % name)
    out = []
    for i, run in enumerate(items):
        try:
            beta, e, o = run
        except (TypeError, ValueError):
            raise TypeError("%s[%d] must be a (beta, e, o) triple" % (name, i)) from None
        b = _inputs.beta_of(beta, "%s[%d]" % (name, i))
        ea, oa = _inputs.pairs(e, o)
        out.append((b, ea, oa))
    return out


def _run_set(d: Dict[str, Any], runs: List[Tuple[float, Doubles, Doubles]]) -> RunSet:
    betas = np.array([r[0] for r in runs])
    frozen(betas, d["f"], d["df"], d["g"], d["nused"])
    overlap = None
    if len(runs) > 1:
        value, lo, hi = d["overlap"]
        overlap = Overlap(float(value), int(lo), int(hi), float(betas[lo]), float(betas[hi]))
    return RunSet(betas, d["f"], d["df"], d["g"], d["nused"], overlap, d["ndat"],
                  sum(r[1].shape[0] for r in runs), d["ncomp"], d["binw"], d["largest"])


@dataclass(frozen=True, slots=True, eq=False)
class JackmultiResult(Estimators):
    """Several runs combined by multiple-histogram reweighting.

    Each attribute is named with the part of jackmulti's output it holds.

    Attributes
    ----------
    betas : numpy.ndarray
        The beta' values, in the order given: the first column.
    values, errors : numpy.ndarray
        Shape (len(betas), 10): row i holds the columns ``E dE ... COV
        dCOV`` of jackmulti's line at betas[i].
    ess : numpy.ndarray
        The effective sample (sum w)^2 / sum w^2 at each beta'.
    ess_fraction : numpy.ndarray
        ess / largest: against the pairs used of the largest run, as
        jackmulti's notices count.
    understated : numpy.ndarray of bool
        ess below a third of largest ("errors may be understated there").
    peaks : Peaks or None
        With ``peaks=True``, the lines ``# peak CV`` and ``# peak CHI``
        (with ``complements=True`` also ``peaks.complements_at`` and
        ``peaks.complements_max``, the ``# peak CV k B X`` lines of ``-J``).
    run_betas, f, df, g, run_ndat : numpy.ndarray
        Per run, jackmulti's run lines (see `RunSet`).
    overlap : Overlap or None
        The line ``# overlap:`` (None with one run).
    ndat, ngiven, ncomp, binw : int
        The totals over the runs: NDAT (pairs used), the pairs given,
        NDATinBIN, BINWIDTH of ``jackmulti -v``.
    largest : int
        The pairs used of the largest run.
    jack : int
        The groups of every run: JACKGRPS.
    n, m, ne : float
        The settings.
    complements : numpy.ndarray or None
        With ``complements=True``, shape (jack, len(betas), 10):
        ``complements[k, i]`` the ten estimators at betas[i] on complement
        k (group k left out of every run; the programs count the groups
        from 1), scaled as ``values`` (CV by beta'*NE*beta', CHI by M);
        ``values[i]`` is their mean and ``errors[i]`` ``sqrt(sum_k (c_k -
        mean)^2)`` (bit for bit but for CV and CHI, which the core scales
        after the jackknife: there to rounding).  ``complements[k - 1, i]``
        is the line ``beta' k E CV ... COV`` of ``jackmulti -J``, k =
        1..jack.  Group k is the same slice of each run in every call, so
        the complements of calls on other lattice sizes with the same jack
        combine row by row (see `fss`).  None when not asked for.

    ``r["CV"]`` or ``r[1]`` is an `Estimate` of arrays along the list.
    """

    betas: Doubles
    values: Doubles
    errors: Doubles
    ess: Doubles
    ess_fraction: Doubles
    understated: NDArray[np.bool_]
    peaks: Optional[Peaks]
    run_betas: Doubles
    f: Doubles
    df: Doubles
    g: Doubles
    run_ndat: NDArray[np.int_]
    overlap: Optional[Overlap]
    ndat: int
    ngiven: int
    ncomp: int
    binw: int
    largest: int
    jack: int
    n: float
    m: float
    ne: float
    complements: Optional[Doubles] = None

    def __getitem__(self, key: Any) -> Estimate[Doubles]:
        return self._estimate(index_of(key))

    def to_dict(self) -> Dict[str, Any]:
        """The attributes as a dict (the records as dicts too)."""
        return to_dict(self)

    def to_array(self) -> NDArray[Any]:
        """jackmulti's lines, a row per beta': fields beta, E, dE, ...,
        COV, dCOV, ess, ess_fraction, understated (the run lines:
        ``runs().to_array()``)."""
        return records([("beta", self.betas)] + estimator_columns(self.values, self.errors)
                       + [("ess", self.ess), ("ess_fraction", self.ess_fraction),
                          ("understated", self.understated)])

    def runs(self) -> RunSet:
        """The run lines as a `RunSet`, as `CrossingsResult` has them."""
        return RunSet(self.run_betas, self.f, self.df, self.g, self.run_ndat, self.overlap,
                      self.ndat, self.ngiven, self.ncomp, self.binw, self.largest)

    def __repr__(self) -> str:
        return "<rova.JackmultiResult of %d runs at %d values of beta'>" % (
            len(self.run_betas), len(self.betas))


def jackmulti(runs: Sequence[Run], betas: BetaList, jack: int = 10, n: float = 1.0,
              m: Optional[float] = None, ne: float = 1.0, peaks: bool = False, g: bool = False,
              threads: int = 1, complements: bool = False) -> JackmultiResult:
    """Several runs of one lattice combined into one curve of jackstat's estimates.

    Multiple-histogram reweighting (A. M. Ferrenberg and R. H. Swendsen,
    Phys. Rev. Lett. 63 (1989) 1195; the MBAR estimator of M. R. Shirts
    and J. D. Chodera, J. Chem. Phys. 129 (2008) 124105).  The
    dimensionless free energies f_r (f_1 = 0) solve
    ``f_s = -ln sum_x exp(-beta_s E_x) / D(E_x)`` with
    ``D(E) = sum_t n_t exp(f_t - beta_t E)`` over the used pairs x of all
    runs; at beta' a pair weighs ``exp(-beta' E) / D(E)``.  Each jackknife
    complement (every run without its group k) is solved afresh, and the
    estimators and errors follow by jackstat's formulas, CV scaled by
    beta'^2 NE.  The numbers are those jackmulti prints for the same runs.

    Parameters
    ----------
    runs : sequence of (beta, e, o)
        The runs: the inverse temperature each was simulated at, its
        energies (totals) and observables.  The same beta may appear twice.
    betas : array_like or str
        The beta' values: numbers, or jackmulti's ``-B`` list as a string.
    jack, n, m, ne : optional
        As for `jackstat`; every run is split into ``jack`` groups.
    peaks : bool, optional
        Find the maxima of CV and CHI with their jackknife errors (``-P``).
    g : bool, optional
        Weigh each run by 1/g_r, g_r = 2 tau_int of its E from the Gamma
        method (``-g``).
    threads : int, optional
        As for `jacktau`.
    complements : bool, optional
        Keep every estimator's value on each complement
        (`JackmultiResult.complements`, and the peaks' with ``peaks``), as
        ``jackmulti -J`` writes them.

    Returns
    -------
    JackmultiResult

    Raises
    ------
    ValueError
        As for `jackrew`; for no run or a beta that is not finite
        ('runs[1]: Not a finite beta: "nan"'), a run whose used energies
        are not all finite ("run 2: the energy of pair 3 is not finite"),
        a run with fewer pairs than groups, and free energy equations
        without a solution.
    TypeError, MemoryError, KeyboardInterrupt
        As for `jacktau`.

    Warns
    -----
    SampleWarning
        jackmulti's notices: the smallest overlap below 0.03
        (``kind="overlap"``), each beta' whose effective sample is below
        1 % of the pairs of the largest run (``"thin"``), and the ranges
        where it is below a third (``"understated"``).

    Examples
    --------
    >>> e1 = np.array([0., 0., 1., 1., 0., 1., 0., 1.])
    >>> e2 = np.array([0., 1., 1., 1.])
    >>> r = rova.jackmulti([(0.0, e1, e1 + 1.0), (1.0, e2, e2 + 1.0)], "0:1:0.5", jack=2)
    >>> r.values.shape
    (3, 10)
    >>> E, dE = r["E"]
    >>> print(" ".join("%.6f" % x for x in E))
    0.661823 0.546606 0.426354
    >>> print("f= %.8f df= %.8f" % (r.f[1], r.df[1]))
    f= 0.54462436 df= 0.12443322
    >>> r.run_ndat, r.ndat, r.ngiven
    (array([8, 4]), 12, 12)
    """
    j, nn, mm, nne, _ = _inputs.settings(jack, n, m, ne, 1.0)
    nthreads = _inputs.threads(threads)
    values_b = beta_list(betas, float("nan"))
    given = _runs(runs, "runs")
    try:
        d = _rova.jackmulti(given, values_b, j, nn, mm, nne, bool(peaks), bool(g), nthreads,
                            complements=bool(complements))
    except ValueError as exc:
        reraise(exc)
    comp = scaled(d["complements"], values_b, nne, mm)
    frozen(values_b, d["values"], d["errors"], d["ess"], comp)
    s = _run_set(d, given)
    t = thin(d["ess"], s.largest)
    warn_notices(d["notices"], stacklevel=2)
    return JackmultiResult(values_b, d["values"], d["errors"], d["ess"], t.fraction,
                           t.understated, peaks_of(d["peaks"], d["peak_complements"]),
                           s.run_betas, s.f, s.df, s.g, s.run_ndat, s.overlap, s.ndat, s.ngiven,
                           s.ncomp, s.binw, s.largest, j, nn, mm, nne, comp)


@dataclass(frozen=True, slots=True, eq=False)
class CrossingsResult:
    """The Binder ratios of two sets of runs and the crossings of their curves.

    Each attribute is named with the part of jackmulti -X's output it
    holds (its lines ``beta' BC_A dBC_A BC_B dBC_B diff ddiff``).

    Attributes
    ----------
    betas : numpy.ndarray
        The beta' values, in the order given: the first column.
    bc_a, dbc_a, bc_b, dbc_b, diff, ddiff : numpy.ndarray
        The other columns at each beta': BC of set A and its error, of
        set B and its error, BC_A - BC_B and its error.
    ess_a, ess_b : numpy.ndarray
        The effective samples of the sets at each beta'.
    ess_fraction : numpy.ndarray
        The smaller of the two over the pairs of the largest run of both
        sets, as jackmulti -X's notices count.
    understated : numpy.ndarray of bool
        Either set below a third ("errors may be understated there").
    crossings : tuple of Crossing
        The lines ``# crossing BC``: one for each sign change of the
        full-sample difference between neighbouring values of the list;
        empty when there is none.
    lo, hi : float
        The range of the list (``none inside [lo, hi]``).
    a, b : RunSet
        The run lines of each set (``# set A run ...``).
    jack : int
    complements_at, complements_value : numpy.ndarray or None
        With ``complements=True``, shape (jack, len(crossings)): column c
        holds for crossing c the crossing of complement k (group k left
        out of every run of both sets), its beta' and BC_A there, NaN
        where that complement's difference has no zero near the crossing;
        the crossing's ``dat`` and ``dvalue`` are ``sqrt(sum_k (c_k -
        mean)^2)`` of its column, bit for bit.  Row k - 1 holds the B and
        U of the lines ``# crossing BC k B U S`` that ``jackmulti -X -J``
        writes, k = 1..jack.  None when not asked for.
    """

    betas: Doubles
    bc_a: Doubles
    dbc_a: Doubles
    bc_b: Doubles
    dbc_b: Doubles
    diff: Doubles
    ddiff: Doubles
    ess_a: Doubles
    ess_b: Doubles
    ess_fraction: Doubles
    understated: NDArray[np.bool_]
    crossings: Tuple[Crossing, ...]
    lo: float
    hi: float
    a: RunSet
    b: RunSet
    jack: int
    complements_at: Optional[Doubles] = None
    complements_value: Optional[Doubles] = None

    def to_dict(self) -> Dict[str, Any]:
        """The attributes as a dict (the records as dicts too)."""
        return to_dict(self)

    def to_array(self) -> NDArray[Any]:
        """jackmulti -X's lines, a row per beta': fields beta, BC_A, dBC_A,
        BC_B, dBC_B, diff, ddiff, ess_a, ess_b, ess_fraction, understated."""
        return records([("beta", self.betas), ("BC_A", self.bc_a), ("dBC_A", self.dbc_a),
                        ("BC_B", self.bc_b), ("dBC_B", self.dbc_b), ("diff", self.diff),
                        ("ddiff", self.ddiff), ("ess_a", self.ess_a), ("ess_b", self.ess_b),
                        ("ess_fraction", self.ess_fraction), ("understated", self.understated)])

    def __repr__(self) -> str:
        return "<rova.CrossingsResult with %d crossings in [%g, %g]>" % (
            len(self.crossings), self.lo, self.hi)


def _frozen_copies(*arrays: Any) -> Tuple[Any, ...]:
    out = tuple(np.ascontiguousarray(a, dtype=np.float64).copy() for a in arrays)
    frozen(*out)
    return out


def crossings(runs_a: Sequence[Run], runs_b: Sequence[Run], betas: BetaList, jack: int = 10,
              g: bool = False, threads: int = 1, complements: bool = False) -> CrossingsResult:
    """The crossings of the Binder ratio of two lattice sizes.

    ``BC = <O^4>/<O^2>^2`` does not depend on the normalizations, and its
    curves for two lattice sizes cross near the critical point (K. Binder,
    Z. Phys. B 43 (1981) 119).  Each set is combined as `jackmulti`
    combines it; the zero of ``BC_A - BC_B`` between neighbouring list
    values where the full-sample difference changes sign is refined to
    1e-9 in beta', and its jackknife error comes from the same refinement
    on complement k of set A paired with complement k of set B.  The
    numbers are those jackmulti -X prints.

    Parameters
    ----------
    runs_a, runs_b : sequence of (beta, e, o)
        The runs of set A (one lattice size) and set B (another).
    betas : array_like or str
        The beta' values: numbers, or jackmulti's ``-B`` list.
    jack : int, optional
        The jackknife groups of every run of both sets.
    g : bool, optional
        Weigh each run by 1/(2 tau_int of its E), as `jackmulti`.
    threads : int, optional
        As for `jacktau`.
    complements : bool, optional
        Keep each crossing's complement values
        (`CrossingsResult.complements_at`, ``complements_value``).

    Returns
    -------
    CrossingsResult

    Raises
    ------
    ValueError, TypeError, MemoryError, KeyboardInterrupt
        As for `jackmulti`, for either set.

    Warns
    -----
    SampleWarning
        As for `jackmulti`, for each set (``set`` is "A" or "B").

    Examples
    --------
    The observable of set A follows the energy, that of set B does not
    (BC_B = 1.36 everywhere); BC_A falls through 1.36 at 2 ln 4:

    >>> e = np.array([0., 0., 1., 1., 0., 0., 1., 1.])
    >>> a = [(0.0, e, e + 1.0)]
    >>> b = [(0.0, e, np.array([1., 2., 1., 2., 1., 2., 1., 2.]))]
    >>> x = rova.crossings(a, b, "1:4:0.5", jack=2)
    >>> print(" ".join("%.4f" % d for d in x.diff))
    0.1820 0.2007 0.1527 0.0587 -0.0484 -0.1436 -0.2169
    >>> c = x.crossings[0]
    >>> print("%.9f %.9f" % (c.at, c.value))
    2.772588722 1.360000000
    """
    j = _inputs.settings(jack, 1.0, None, 1.0, 1.0)[0]
    nthreads = _inputs.threads(threads)
    values_b = beta_list(betas, float("nan"))
    given_a = _runs(runs_a, "runs_a")
    given_b = _runs(runs_b, "runs_b")
    try:
        d = _rova.crossings(given_a, given_b, values_b, j, bool(g), nthreads,
                            complements=bool(complements))
    except ValueError as exc:
        reraise(exc)
    table = d["table"]
    frozen(values_b, table, d["ess_a"], d["ess_b"])
    sa, sb = _run_set(d["a"], given_a), _run_set(d["b"], given_b)
    largest = max(sa.largest, sb.largest)
    t = thin(np.fmin(d["ess_a"], d["ess_b"]), largest)
    warn_notices(d["notices"], stacklevel=2)
    comp = d["complements"]
    at, bc = (None, None) if comp is None else _frozen_copies(comp[:, :, 0], comp[:, :, 1])
    found = tuple(Crossing(*map(float, c)) for c in d["crossings"])
    return CrossingsResult(values_b, table[:, 0], table[:, 1], table[:, 2], table[:, 3],
                           table[:, 4], table[:, 5], d["ess_a"], d["ess_b"], t.fraction,
                           t.understated, found, float(np.min(values_b)),
                           float(np.max(values_b)), sa, sb, j, at, bc)
