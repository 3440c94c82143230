"""Arrow arrays to NumPy and back through their buffers.

pyarrow's own conversions (`pa.array`, `Array.to_numpy`, a fill with a
scalar) import pandas on first use where it is installed, whether or not the
data has anything to do with it: a fifth of a second in every worker process
and in the serial loop, which need none of it. Between NumPy arrays and
Arrow arrays of fixed-width values the buffers are the same bytes, so these
functions wrap them instead, without a copy where the layout allows; any
other case goes to pyarrow's conversion, which gives the same array.
"""

from __future__ import annotations

import numpy as np
import pyarrow as pa

NUMERIC = {pa.int8(): np.int8, pa.int16(): np.int16, pa.int32(): np.int32, pa.int64(): np.int64,
           pa.uint8(): np.uint8, pa.uint16(): np.uint16, pa.uint32(): np.uint32,
           pa.uint64(): np.uint64, pa.float32(): np.float32, pa.float64(): np.float64}


def valid_mask(array: pa.Array) -> np.ndarray:
    """True where `array` holds a value."""
    bitmap = array.buffers()[0]
    if array.null_count == 0 or bitmap is None:
        return np.ones(len(array), dtype=bool)
    bits = np.unpackbits(np.frombuffer(bitmap, dtype=np.uint8), bitorder="little")
    return bits[array.offset:array.offset + len(array)].astype(bool)


def to_numpy(array: pa.Array) -> np.ndarray:
    """The values of a fixed-width numeric array as a read-only view of its
    data buffer (the slots of nulls hold whatever the buffer holds there)."""
    dtype = NUMERIC.get(array.type)
    if dtype is None:
        return array.to_numpy(zero_copy_only=False)
    data = array.buffers()[1]
    if data is None:  # no values at all
        return np.empty(0, dtype=dtype)
    return np.frombuffer(data, dtype=dtype, count=len(array), offset=array.offset * dtype().itemsize)


def bitmap(valid: np.ndarray) -> pa.Buffer:
    return pa.py_buffer(np.packbits(valid.astype(bool), bitorder="little"))


def from_numpy(values: np.ndarray, arrow_type: pa.DataType, valid: np.ndarray | None = None
               ) -> pa.Array:
    """An Arrow array of `values` (null where `valid` is False), sharing the
    memory of a C-contiguous array of the matching dtype."""
    valid = None if valid is None or valid.all() else valid
    validity = None if valid is None else bitmap(valid)
    if arrow_type == pa.bool_():
        data = bitmap(np.asarray(values, dtype=bool))
    else:
        data = pa.py_buffer(np.ascontiguousarray(values, dtype=NUMERIC[arrow_type]))
    return pa.Array.from_buffers(arrow_type, len(values), [validity, data])


def offsets_of(lengths: np.ndarray, dtype) -> np.ndarray:
    offsets = np.zeros(len(lengths) + 1, dtype=dtype)
    np.cumsum(lengths, out=offsets[1:])
    return offsets


def taken(distinct: list, codes: np.ndarray, arrow_type: pa.DataType) -> pa.Array:
    """Row i holds distinct[codes[i]]."""
    return converted(distinct, arrow_type).take(from_numpy(codes.astype(np.int64), pa.int64()))


def shared(values: list) -> tuple[list, np.ndarray] | None:
    """The distinct objects of `values` (by identity) and each row's index
    into them, or None when they are not few: the rows of a partition mostly
    share one meta, hence the same objects, converted once and taken for
    their rows."""
    if not values:
        return None
    objects = np.fromiter(map(id, values), dtype=np.uint64, count=len(values))
    if (objects == objects[0]).all():
        return [values[0]], np.zeros(len(values), dtype=np.int64)
    _, firsts, rows = np.unique(objects, return_index=True, return_inverse=True)
    if len(firsts) * 4 > len(values):
        return None
    return [values[row] for row in firsts], rows


def from_python(values: list, arrow_type: pa.DataType) -> pa.Array:
    """What `pa.array(values, arrow_type)` gives, for the column types of the
    job's meta and messages: text, int64, bool, and lists of float64 or int64,
    None being null. Anything else goes to `pa.array`."""
    found = shared(values)
    return converted(values, arrow_type) if found is None else taken(*found, arrow_type)


def converted(values: list, arrow_type: pa.DataType) -> pa.Array:
    n = len(values)
    valid = np.fromiter((v is not None for v in values), dtype=bool, count=n)
    present = [v for v in values if v is not None]
    if not present:
        return pa.nulls(n, arrow_type)
    if arrow_type == pa.string() and all(type(v) is str for v in present):
        encoded = [v.encode() for v in present]
        lengths = np.zeros(n, dtype=np.int64)
        lengths[valid] = [len(b) for b in encoded]
        offsets = offsets_of(lengths, np.int64)
        if offsets[-1] < 2**31:  # 32-bit offsets, as pa.string() has
            return pa.Array.from_buffers(
                arrow_type, n, [None if valid.all() else bitmap(valid),
                                pa.py_buffer(offsets.astype(np.int32)),
                                pa.py_buffer(b"".join(encoded))])
    elif arrow_type in (pa.int64(), pa.bool_()):
        kinds = (bool, np.bool_) if arrow_type == pa.bool_() else (int, np.integer)
        if all(isinstance(v, kinds) and (arrow_type == pa.bool_() or not isinstance(v, bool))
               for v in present):
            filled = np.zeros(n, dtype=bool if arrow_type == pa.bool_() else np.int64)
            filled[valid] = present
            return from_numpy(filled, arrow_type, valid)
    elif pa.types.is_list(arrow_type) and arrow_type.value_type in (pa.float64(), pa.int64()):
        dtype = np.float64 if arrow_type.value_type == pa.float64() else np.int64
        kind = np.floating if dtype is np.float64 else np.integer
        items = [np.asarray(v) for v in present]
        if all(i.ndim == 1 and (i.size == 0 or np.issubdtype(i.dtype, kind)) for i in items):
            lengths = np.zeros(n, dtype=np.int64)
            lengths[valid] = [i.size for i in items]
            offsets = offsets_of(lengths, np.int64)
            if offsets[-1] < 2**31:
                flat = np.concatenate(items).astype(dtype, copy=False) if items else \
                    np.empty(0, dtype)
                return pa.ListArray.from_arrays(
                    from_numpy(offsets.astype(np.int32), pa.int32()),
                    from_numpy(flat, arrow_type.value_type),
                    mask=None if valid.all() else from_numpy(~valid, pa.bool_()))
    return pa.array(values, arrow_type)
