"""rova.jacktau: the Gamma-method table of jacktau."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, Optional, Tuple

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _inputs, _rova
from ._errors import reraise, warn_notices
from ._results import Estimate, Estimators, frozen, index_of, records, to_dict

__all__ = ["JacktauResult", "TauBinning", "jacktau"]

Doubles = NDArray[np.float64]


@dataclass(frozen=True, slots=True, eq=False)
class TauBinning:
    """jacktau -v's binning table.

    Attributes
    ----------
    width : numpy.ndarray of int
        The bin widths b = 1, 2, 4, ... while at least 20 bins remain
        (the column b).
    bins : numpy.ndarray of int
        J = ndat // b (the column J).
    error : numpy.ndarray
        Shape (levels, 10): the textbook jackknife error
        sqrt((J-1)/J sum_j (X_j - mean X)^2) of each estimator over the J
        bins (the columns E .. COV).
    """

    width: NDArray[np.int_]
    bins: NDArray[np.int_]
    error: Doubles


@dataclass(frozen=True, slots=True, eq=False)
class JacktauResult(Estimators):
    """The Gamma-method table of jacktau for the ten estimators.

    Each attribute is named with the column of jacktau's table it holds
    (``name value error error_of_error tau_int d_tau_int W
    jackknife_error``).

    Attributes
    ----------
    values : numpy.ndarray
        value: the estimators at the means of all pairs.
    errors, derror : numpy.ndarray
        error and error_of_error: the Gamma-method error sigma and its
        error.
    tau_int, dtau_int : numpy.ndarray
        tau_int and d_tau_int: the integrated autocorrelation time and
        its error.
    window : numpy.ndarray of int
        W: the window (in pairs) that Wolff's criterion chose (-1 where
        not finite).
    jack_error : numpy.ndarray
        jackknife_error: jackstat's error with `jack` groups.
    finite : numpy.ndarray of bool
        False where the value or Gamma(0) is not finite: jacktau prints
        nan for error .. W (the arrays hold nan and -1 there).
    windowed : numpy.ndarray of bool
        False where no window was found up to n/2 (the values are at n/2).
    bin : numpy.ndarray of int
        Pairs per bin of the series the estimator was analysed on (1: the
        pairs themselves; -1 where not finite).
    geyer : numpy.ndarray of bool
        The window came from Geyer's initial positive sequence (Gamma
        alternating in sign).
    suggested_jack : int
        The ``-j`` of jacktau's "# suggested:" line, min(100, n/(20
        tau_max)), at least 2.
    worst : int
        The index of the estimator with the largest finite tau_int (-1
        when none is finite).
    rho, tau_int_w, dtau_int_w : tuple of numpy.ndarray, or None
        With ``curves=True``, per estimator the normalised autocorrelation
        rho(t) = Gamma(t)/Gamma(0) with the bias correction of its window,
        tau_int(W) = 1/2 + sum_{t=1}^{W} rho(t) at W = t and its error
        2 tau_int sqrt((W + 1/2 - tau_int)/n), for t = 0 .. min(4 W + 20,
        65535, n - 1), as jacktau plots them; empty for an estimator that
        is not finite or has W = 0.
    binning : TauBinning or None
        With ``binning=True``, jacktau -v's binning table.
    ndat, ngiven : int
        The pairs of the analysis: all pairs given ("# N = ... data").
    jack, binw : int
        Groups and pairs per group of the jackknife column.
    n, m, ne, beta, S : float
        The settings, and Wolff's window factor (``-S``).

    ``t["CV"]`` or ``t[1]`` is an `Estimate` ``(value, error)``, the
    Gamma-method error; ``t.to_array()`` is the whole table, a row per
    estimator.
    """

    values: Doubles
    errors: Doubles
    derror: Doubles
    tau_int: Doubles
    dtau_int: Doubles
    window: NDArray[np.int_]
    jack_error: Doubles
    finite: NDArray[np.bool_]
    windowed: NDArray[np.bool_]
    bin: NDArray[np.int_]
    geyer: NDArray[np.bool_]
    suggested_jack: int
    worst: int
    rho: Optional[Tuple[Doubles, ...]]
    tau_int_w: Optional[Tuple[Doubles, ...]]
    dtau_int_w: Optional[Tuple[Doubles, ...]]
    binning: Optional[TauBinning]
    ndat: int
    ngiven: int
    jack: int
    binw: int
    n: float
    m: float
    ne: float
    beta: float
    S: float

    def __getitem__(self, key: Any) -> Estimate[float]:
        return self._estimate(index_of(key))

    def _estimate(self, k: int) -> Estimate[float]:
        return Estimate(float(self.values[k]), float(self.errors[k]))

    def report(self, verbose: bool = False) -> str:
        """jacktau's table: the header lines, a row per estimator and the
        suggestion; verbose (``-v``) adds the binning lines, those of
        `binning` (a result of ``binning=True``)."""
        return str(_rova.tau_report(self, bool(verbose)))

    def __str__(self) -> str:
        return self.report()

    def to_dict(self) -> Dict[str, Any]:
        """The attributes as a dict (the binning table as a dict too)."""
        return to_dict(self)

    def to_array(self) -> NDArray[Any]:
        """jacktau's table, a row per estimator: a structured array with the
        fields name, value, error, derror, tau_int, dtau_int, window,
        jack_error, finite, windowed, bin, geyer."""
        return records([("name", np.array(self.names)), ("value", self.values),
                        ("error", self.errors), ("derror", self.derror),
                        ("tau_int", self.tau_int), ("dtau_int", self.dtau_int),
                        ("window", self.window), ("jack_error", self.jack_error),
                        ("finite", self.finite), ("windowed", self.windowed), ("bin", self.bin),
                        ("geyer", self.geyer)])

    def __repr__(self) -> str:
        return "<rova.JacktauResult of %d pairs: largest tau_int %.3g, suggested jack %d>" % (
            self.ndat, self.tau_int[self.worst] if self.worst >= 0 else float("nan"),
            self.suggested_jack)


def jacktau(e: ArrayLike, o: ArrayLike, jack: int = 10, n: float = 1.0,
            m: Optional[float] = None, ne: float = 1.0, beta: float = 1.0, S: float = 1.5,
            curves: bool = False, binning: bool = False, threads: int = 1) -> JacktauResult:
    """Autocorrelation times and Gamma-method errors of the ten estimators.

    Wolff's Gamma method (U. Wolff, Comput. Phys. Commun. 156 (2004) 143)
    with his automatic window: for each estimator F the fluctuation series
    f_i = sum_a dF/da_a (t_a(i) - <t_a>) of the nine primary terms, its
    autocorrelation Gamma(t), the window W where
    ``exp(-W/tau(W)) - tau(W)/sqrt(W n)`` first turns negative (with
    ``tau = S / log((2 tau_int + 1)/(2 tau_int - 1))``), and
    ``sigma = sqrt(C(W)/n)``, ``tau_int = C(W)/(2 Gamma(0))``, as jacktau
    prints them.

    Parameters
    ----------
    e, o : array_like
        Energies and observables, one-dimensional, of equal length.
    jack, n, m, ne, beta : optional
        As for `jackstat`; `jack` sets the groups of the jackknife column.
    S : float, optional
        Wolff's window factor (jacktau's ``-S``), from 0.2 to 20.
    curves : bool, optional
        Also compute the curves `rho`, `tau_int_w` and `dtau_int_w` for
        plotting: Gamma(t) of every estimator up to a few windows, from
        the pairs (on a long run several times the cost of the table);
        False leaves them None.
    binning : bool, optional
        Also the binning table of ``jacktau -v`` as `binning`.
    threads : int, optional
        Threads the call may use (``-t``): 1, 0 for every core, up to
        1024; the numbers are the same for every count.

    Returns
    -------
    JacktauResult

    Raises
    ------
    ValueError
        As for `jackstat`; for S not positive or outside 0.2 to 20
        ("The window factor S must be a positive number."), threads out
        of range.
    TypeError, MemoryError
        As for `jackstat`.
    KeyboardInterrupt
        Ctrl-C during the call.

    Warns
    -----
    SampleWarning
        jacktau's notices: no window up to n/2 for an estimator
        (``kind="no_window"``), a run too short for reliable errors
        (``"short_run"``).

    Examples
    --------
    An autoregressive series x_i = 0.8 x_{i-1} + noise, whose tau_int is
    (1 + 0.8)/(2 (1 - 0.8)) = 4.5:

    >>> rng = np.random.default_rng(7)
    >>> noise = rng.normal(size=100000)
    >>> x = np.empty(100000); x[0] = noise[0]
    >>> for i in range(1, len(x)):
    ...     x[i] = 0.8 * x[i - 1] + noise[i]
    >>> t = rova.jacktau(x, x, curves=True)
    >>> print("%.2f %d %d" % (t.tau_int[0], t.window[0], t.suggested_jack))
    4.66 40 100
    >>> t.rho[0][:3].round(3)
    array([1.   , 0.804, 0.647])
    >>> [(row["name"], row["window"]) for row in t.to_array()[:2]]
    [('E', 40), ('CV', 20)]
    """
    settings = _inputs.settings(jack, n, m, ne, beta)
    s = _inputs.real(S, "S")
    nthreads = _inputs.threads(threads)
    ea, oa = _inputs.pairs(e, o)
    try:
        d = _rova.jacktau(ea, oa, *settings, s, bool(curves), bool(binning), nthreads)
    except ValueError as exc:
        reraise(exc)
    table = None
    if "binning" in d:
        b = d["binning"]
        frozen(b["width"], b["bins"], b["error"])
        table = TauBinning(b["width"], b["bins"], b["error"])
    arrays = ("value", "error", "derror", "tau_int", "dtau_int", "window", "jack_error",
              "finite", "windowed", "bin", "geyer")
    frozen(*(d[k] for k in arrays))
    for key in ("rho", "tau_int_w", "dtau_int_w"):
        frozen(*d.get(key, ()))
    j, nn, mm, nne, b = settings
    t = JacktauResult(
        d["value"], d["error"], d["derror"], d["tau_int"], d["dtau_int"], d["window"],
        d["jack_error"], d["finite"], d["windowed"], d["bin"], d["geyer"], d["suggested_jack"],
        d["worst"], d.get("rho"), d.get("tau_int_w"), d.get("dtau_int_w"), table,
        d["ndat"], ea.shape[0], j, d["binw"], nn, mm, nne, b, s)
    warn_notices(d["notices"], stacklevel=2)
    return t
