"""What every result has: the ten estimators by name or index, an
estimate as a (value, error) record, the export as a dict and as a
structured array."""

from __future__ import annotations

import dataclasses
from dataclasses import dataclass
from typing import Any, Dict, Generic, Iterator, List, Sequence, Tuple, TypeVar, Union

import numpy as np
from numpy.typing import NDArray

from . import _rova

#: The ten estimators, in the order of jackstat's report (the extension's
#: list, rova.h's estimator_names).
NAMES: Tuple[str, ...] = tuple(_rova.NAMES)

V = TypeVar("V")


@dataclass(frozen=True, slots=True, eq=False)
class Estimate(Generic[V]):
    """One estimator's value and jackknife error: ``r["CV"]`` of every
    result.

    For `jackstat` and `jacktau` the two are floats; for the curves of
    `jackrew` and `jackmulti` arrays along the beta' list.  It unpacks as
    a pair, ``cv, dcv = r["CV"]``, ``r["CV"][0]`` is the value, and it
    equals the tuple ``(value, error)`` of equal floats.

    Attributes
    ----------
    value : float or numpy.ndarray
    error : float or numpy.ndarray
    """

    value: V
    error: V

    def __iter__(self) -> Iterator[V]:
        yield self.value
        yield self.error

    def __len__(self) -> int:
        return 2

    def __getitem__(self, i: int) -> V:
        return (self.value, self.error)[i]

    def __eq__(self, other: object) -> bool:
        """Equal to an Estimate or a pair (value, error) of equal parts."""
        if isinstance(other, Estimate):
            other = (other.value, other.error)
        if not isinstance(other, tuple) or len(other) != 2:
            return NotImplemented
        return bool(self.value == other[0]) and bool(self.error == other[1])

    def __hash__(self) -> int:
        return hash((self.value, self.error))


def index_of(key: Union[str, int, "np.integer[Any]"]) -> int:
    """The index of an estimator named `key`, or `key` itself when it is
    an index (from the end when negative)."""
    if isinstance(key, str):
        try:
            return NAMES.index(key)
        except ValueError:
            raise KeyError(key) from None
    if isinstance(key, (bool, np.bool_)) or not isinstance(key, (int, np.integer)):
        raise TypeError("an estimator is named (\"CV\") or indexed (1), not %s"
                        % type(key).__name__)
    k = int(key)
    if not -len(NAMES) <= k < len(NAMES):
        raise IndexError("estimator index %d out of range" % k)
    return k % len(NAMES)


class Estimators:
    """A result of the ten estimators: ``r["CV"]`` or ``r[1]`` is an
    `Estimate`; iterating gives the names, as a mapping does."""

    __slots__ = ()
    values: Any
    errors: Any

    @property
    def names(self) -> Tuple[str, ...]:
        """The estimators in report order, ``rova.NAMES``."""
        return NAMES

    def __getitem__(self, key: Union[str, int]) -> Estimate[Any]:
        k = index_of(key)
        return self._estimate(k)

    def _estimate(self, k: int) -> Estimate[Any]:
        return Estimate(self.values[..., k], self.errors[..., k])

    def __len__(self) -> int:
        return len(NAMES)

    def __iter__(self) -> Iterator[str]:
        return iter(NAMES)

    def __contains__(self, key: object) -> bool:
        return key in NAMES

    def keys(self) -> Tuple[str, ...]:
        return NAMES


def frozen(*arrays: Any) -> None:
    for a in arrays:
        if isinstance(a, np.ndarray):
            a.flags.writeable = False


def scaled(comp: Any, betas: NDArray[np.float64], ne: float, m: float) -> Any:
    """Complement values of shape (jack, nbeta, 10), or (jack, 10) taken
    as one beta', as the core gives them (CV and CHI before their
    factor), scaled as the estimates are printed: CV by f = (beta'*NE)*beta',
    CHI by M, each complement by one IEEE product, as the core scales
    the mean (f*mean, mean*M)."""
    if comp is None:
        return None
    c = np.asarray(comp, dtype=np.float64)
    if c.ndim == 2:
        c = c[:, None, :]
    b = np.asarray(betas, dtype=np.float64)
    f = (b * ne) * b
    c[:, :, 1] = f[None, :] * c[:, :, 1]
    c[:, :, 3] = c[:, :, 3] * m
    return c


def to_dict(result: Any) -> Dict[str, Any]:
    """The fields of a result as a plain dict (records as dicts too; the
    arrays as they are, not copied)."""
    out: Dict[str, Any] = {}
    for f in dataclasses.fields(result):
        out[f.name] = plain(getattr(result, f.name))
    return out


def plain(x: Any) -> Any:
    if dataclasses.is_dataclass(x) and not isinstance(x, type):
        return to_dict(x)
    if isinstance(x, tuple) and hasattr(x, "_asdict"):
        return {k: plain(v) for k, v in x._asdict().items()}
    if isinstance(x, tuple):
        return tuple(plain(v) for v in x)
    return x


def estimator_columns(values: NDArray[np.float64], errors: NDArray[np.float64]
                      ) -> List[Tuple[str, NDArray[Any]]]:
    """The columns E dE CV dCV ... of the programs' result lines."""
    cols: List[Tuple[str, NDArray[Any]]] = []
    for k, name in enumerate(NAMES):
        cols.append((name, values[..., k]))
        cols.append(("d" + name, errors[..., k]))
    return cols


def records(columns: Sequence[Tuple[str, Any]]) -> NDArray[Any]:
    """A structured array of the named columns, of equal length."""
    dtype = [(name, np.asarray(col).dtype) for name, col in columns]
    rows = len(columns[0][1])
    out = np.empty(rows, dtype=dtype)
    for name, col in columns:
        out[name] = col
    return out
