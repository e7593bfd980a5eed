"""The warnings of the package, and the core's messages in the names of
the Python arguments."""

from __future__ import annotations

import warnings
from typing import Any, List, NoReturn, Optional, Sequence, Tuple

__all__ = ["ReadingWarning", "SampleWarning"]


class ReadingWarning(UserWarning):
    """How the reading of a sample ended, when it ended early.

    The text is the notice that the programs print on standard error, with
    the argument ``maxdat`` where they name their option ``-d``.
    """


class SampleWarning(UserWarning):
    """A result that rests on too little data: one of the programs' notices.

    ``str(w)`` is the notice as the program prints it (without the
    program's name); the attributes hold what it says.

    Attributes
    ----------
    kind : str
        ``"thin"``: the effective sample at one beta' is below 1 % of the
        pairs used; ``"understated"``: it is below a third at the beta'
        of `ranges` (errors may be understated there); ``"overlap"``: the
        smallest overlap of neighbouring runs is below 0.03;
        ``"no_window"``: jacktau found no window up to n/2 for
        `estimator`; ``"short_run"``: fewer than 10 groups of 20 tau_int.
    ranges : tuple of (float, float)
        The beta' ranges the notice is about, each (first, last) of
        consecutive values of the list: one (b, b) for ``"thin"``, the
        betas of the two runs for ``"overlap"``, empty for jacktau's.
    set : str or None
        ``"A"`` or ``"B"`` for a notice of `rova.crossings` on one set.
    ess : float or None
        The effective sample (``"thin"``).
    used : int or None
        The pairs it is measured against: the pairs used (jackrew), those
        of the largest run (jackmulti).
    value : float or None
        The overlap (``"overlap"``), the largest tau_int
        (``"short_run"``), or half the pairs (``"no_window"``).
    estimator : str or None
        The estimator of jacktau's notices.
    """

    kind: str
    ranges: Tuple[Tuple[float, float], ...]
    set: Optional[str]
    ess: Optional[float]
    used: Optional[int]
    value: Optional[float]
    estimator: Optional[str]

    def __init__(self, text: str, kind: str, ranges: Tuple[Tuple[float, float], ...] = (),
                 set: Optional[str] = None, ess: Optional[float] = None,
                 used: Optional[int] = None, value: Optional[float] = None,
                 estimator: Optional[str] = None) -> None:
        super().__init__(text)
        self.kind = kind
        self.ranges = tuple(ranges)
        self.set = set
        self.ess = ess
        self.used = used
        self.value = value
        self.estimator = estimator

    def __reduce__(self) -> Any:
        return (type(self), (str(self), self.kind, self.ranges, self.set, self.ess, self.used,
                             self.value, self.estimator))


def warn_notices(notices: Sequence[Tuple[Any, ...]], stacklevel: int) -> List[SampleWarning]:
    """Raises the core's notices of a call, in their order, as
    SampleWarning: each (kind, text, ranges, set, ess, used, value,
    estimator) as the extension gives it, the text the programs' own."""
    out = []
    for kind, text, ranges, set_, ess, used, value, estimator in notices:
        w = SampleWarning(text, kind, ranges, set=set_, ess=ess, used=used, value=value,
                          estimator=estimator)
        warnings.warn(w, stacklevel=stacklevel + 1)
        out.append(w)
    return out


# The core's messages name the programs' options; the package names its
# own arguments instead.  By the fault the core reports: a setting (jack,
# jacktau's S) or an argument that is not usable (the -B list: betas).
_ARGUMENTS = {
    "settings": (("JACK must be", "jack must be"), ("window factor -S", "window factor S")),
    "bad_input": (("in the -B list", "in betas"),),
}


def renamed(exc: BaseException) -> BaseException:
    """The core's exception with the message in the names of the Python
    arguments (the same class and `fault`)."""
    fault = getattr(exc, "fault", None)
    if fault not in _ARGUMENTS or not exc.args or not isinstance(exc.args[0], str):
        return exc
    text = exc.args[0]
    for option, argument in _ARGUMENTS[fault]:
        text = text.replace(option, argument)
    out = type(exc)(text, *exc.args[1:])
    out.fault = fault  # type: ignore[attr-defined]
    return out


def reraise(exc: BaseException) -> NoReturn:
    raise renamed(exc) from None
