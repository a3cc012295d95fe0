"""Error classes that several extension modules raise."""


class SeriesLengthError(ValueError, IndexError):
    """A series shorter than the one it is read beside (hourly heating loads shorter than
    the cooling loads): a value error, and the index error of reading past its end."""
