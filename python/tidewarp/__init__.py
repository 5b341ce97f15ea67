"""The QZ Tidewarp effect on NumPy arrays.

    import tidewarp
    out = tidewarp.shift(pixels, offset=(12.5, 0), tiling="mirror")

shift() moves an image by a distance in a direction, the distance growing with time at a
speed, the uncovered edge filled by one of the modes in TILING; a shift by a fraction of a
pixel is resampled by an alpha-weighted bilinear filter. The pixels are the effect's own,
the same as the plug-in's and `tidewarp render`'s. parameters() lists the controls.
"""

from ._tidewarp import TILING, __version__, parameters, shift

__all__ = ["TILING", "__version__", "parameters", "shift"]
