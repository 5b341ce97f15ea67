from fractions import Fraction
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str
TILING: Tuple[str, ...]

_Pixels = Union[npt.NDArray[np.uint8], npt.NDArray[np.uint16], npt.NDArray[np.float32]]
_Exact = Union[int, float, Fraction, str]

def shift(
    pixels: _Pixels,
    *,
    distance: Optional[float] = None,
    direction: Optional[float] = None,
    speed: Optional[float] = None,
    tiling: Union[None, str, int] = None,
    offset: Optional[Tuple[float, float]] = None,
    time: Union[None, float, Fraction] = None,
    frame: Optional[int] = None,
    fps: Optional[_Exact] = None,
    downsample: Union[None, _Exact, Tuple[int, int], Sequence[_Exact]] = None,
    premultiplied: bool = False,
    threads: int = 0,
    out: Optional[_Pixels] = None,
) -> _Pixels:
    """Moves an image as the QZ Tidewarp effect renders it; see help(tidewarp.shift)."""
    ...

def parameters() -> List[Dict[str, Any]]:
    """The effect's controls: name, keyword, unit, default and range."""
    ...
