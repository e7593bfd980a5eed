"""rova.read: a sample file read as the programs read it."""

from __future__ import annotations

import os
import warnings
from typing import Tuple, Union

import numpy as np
from numpy.typing import NDArray

from . import _inputs, _rova
from ._errors import ReadingWarning

__all__ = ["read"]

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# The notice of a reading that stopped at maxdat names the programs'
# option; here it is the argument.
_OPTION = "Use -d option for more."
_ARGUMENT = "Give a larger maxdat for more."


def read(path: Path, maxdat: int = 100000) -> Tuple[NDArray[np.float64], NDArray[np.float64]]:
    """Read a sample file as jackstat reads it.

    Parameters
    ----------
    path : str or os.PathLike
        A text file of pairs "E O", energy first, separated by any white
        space (pairs may run across line ends), as the programs read it.
    maxdat : int, optional
        The largest number of pairs read (the programs' ``-d``).

    Returns
    -------
    e, o : numpy.ndarray
        The energies and the observables, float64, one element per pair,
        the same bits as the programs store.

    Raises
    ------
    OSError
        When the file cannot be opened or read.
    ValueError
        When maxdat is below 1 (or above 2^31 - 1).

    Warns
    -----
    ReadingWarning
        When the reading ended before the end of the file: maxdat pairs
        read, an item that is not a number, or a last number without a
        partner; the text is the programs' notice.

    Examples
    --------
    >>> import os, tempfile, warnings
    >>> path = os.path.join(tempfile.mkdtemp(), "run.txt")
    >>> with open(path, "w") as f:
    ...     _ = f.write("1 2\\n3 4\\n5 6\\n")
    >>> rova.read(path)
    (array([1., 3., 5.]), array([2., 4., 6.]))
    >>> with warnings.catch_warnings(record=True) as caught:
    ...     warnings.simplefilter("always")
    ...     e, o = rova.read(path, maxdat=2)
    >>> print(caught[0].message)
    Only 2 data read. Give a larger maxdat for more.
    """
    maxdat = _inputs.count(maxdat, "maxdat")
    if not 1 <= maxdat <= 2147483647:
        raise ValueError("maxdat must be at least 1 and at most 2147483647, not %d" % maxdat)
    e, o, notice = _rova.read(os.fsencode(path), maxdat)
    if notice:
        warnings.warn(notice.replace(_OPTION, _ARGUMENT), ReadingWarning, stacklevel=2)
    return e, o
