"""rova.read: a sample file read as the programs read it."""

from __future__ import annotations

import os
import warnings
from typing import Optional, Tuple, Union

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


def read(path: Path, maxdat: Optional[int] = None,
         usecols: Optional[Tuple[int, int]] = None) -> Tuple[NDArray[np.float64], NDArray[np.float64]]:
    """Read a sample file as jacktau, jackrew and jackmulti read it.

    Parameters
    ----------
    path : str or os.PathLike
        A text file of lines: blank lines and lines starting with ``#``
        are passed over, every other line holds exactly two numbers, the
        energy E and the observable O, or, with `usecols`, at least the
        columns it names.
    maxdat : int, optional
        The largest number of pairs read (the programs' ``-d``); the
        whole file when None.
    usecols : (int, int), optional
        The columns of E and O, counted from 0 as numpy counts (the
        programs' ``-c`` counts from 1): ``usecols=(1, 2)`` reads a file
        of lines ``step E M``.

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
        When a line holds other than two numbers (or lacks a column of
        `usecols`, or holds there what is not a number): the message
        names the file and the line.  When maxdat is below 1 (or above
        2^31 - 1), or usecols is not two columns from 0.

    Warns
    -----
    ReadingWarning
        When maxdat pairs were read; the text is the programs' notice.

    Examples
    --------
    >>> import os, tempfile, warnings
    >>> path = os.path.join(tempfile.mkdtemp(), "run.txt")
    >>> with open(path, "w") as f:
    ...     _ = f.write("# step E M\\n1 -8 2\\n2 -6 1\\n3 -8 2\\n")
    >>> rova.read(path, usecols=(1, 2))
    (array([-8., -6., -8.]), array([2., 1., 2.]))
    >>> with warnings.catch_warnings(record=True) as caught:
    ...     warnings.simplefilter("always")
    ...     e, o = rova.read(path, maxdat=2, usecols=(1, 2))
    >>> print(caught[0].message)
    Only 2 data read. Give a larger maxdat for more.
    """
    if maxdat is None:
        most = 0
    else:
        most = _inputs.count(maxdat, "maxdat")
        if not 1 <= most <= 2147483647:
            raise ValueError("maxdat must be at least 1 and at most 2147483647, not %d" % most)
    cols = (0, 0)
    if usecols is not None:
        try:
            i, j = usecols  # type: ignore[misc]
            i, j = _inputs.count(i, "usecols"), _inputs.count(j, "usecols")
        except (TypeError, ValueError):
            raise ValueError("usecols must be two columns counted from 0, as (1, 2)") from None
        if not (0 <= i < 100000 and 0 <= j < 100000):
            raise ValueError("usecols must be two columns counted from 0, as (1, 2)")
        cols = (i + 1, j + 1)
    e, o, notice = _rova.read(os.fsencode(path), most, cols[0], cols[1])
    if notice:
        warnings.warn(notice.replace(_OPTION, _ARGUMENT), ReadingWarning, stacklevel=2)
    return e, o
