"""The many-series job's crossings between Arrow and NumPy arrays
(kelvor_many_series.arrays): each gives what pyarrow's own conversion gives,
and a partition read, decomposed and written through them leaves pandas
unloaded."""

import subprocess
import sys

import numpy as np
import pytest

pa = pytest.importorskip("pyarrow")
arrays = pytest.importorskip("kelvor_many_series.arrays")

STRING, INT, BOOL = pa.string(), pa.int64(), pa.bool_()
FLOATS, INTS = pa.list_(pa.float64()), pa.list_(pa.int64())

def same(got, expected) -> bool:
    """Equal type, nulls and values, NaN equal to NaN and -0.0 apart from 0.0."""
    return (got.type == expected.type and got.null_count == expected.null_count
            and repr(got.to_pylist()) == repr(expected.to_pylist()))


PYTHON_COLUMNS = [
    pytest.param(["ok", "refused", None, ""], STRING, id="text-null-empty"),
    pytest.param(["STD_NATIVE"] * 5, STRING, id="text-repeated"),
    pytest.param(["période", None, "周期"], STRING, id="text-unicode"),
    pytest.param([None, None], STRING, id="text-all-null"),
    pytest.param([52, None, np.int32(-3), 2**62], INT, id="int-null-numpy"),
    pytest.param([True, None, np.bool_(False)], BOOL, id="bool-null-numpy"),
    pytest.param([[1.5, -0.0, np.nan], None, [], np.array([2.0, 3.0])], FLOATS,
                 id="floats-null-empty-array"),
    pytest.param([[0, 1], [], None, np.array([5], dtype=np.int32)], INTS, id="ints-null-empty"),
    pytest.param([None, [], []], FLOATS, id="floats-only-empty"),
    # Few distinct objects in many rows, as the shared metas of a partition.
    pytest.param(["ok", "refused", None] * 6, STRING, id="text-shared"),
    pytest.param([[1.0, 2.0], None, [3.0]] * 6, FLOATS, id="floats-shared"),
    pytest.param([7, None, 2**40] * 6, INT, id="int-shared"),
    # Beyond what the job writes: pyarrow's conversion decides.
    pytest.param([1, 2.5, None], pa.float64(), id="float-falls-back"),
    pytest.param([[1, 2], [3.5]], FLOATS, id="mixed-list-falls-back"),
    pytest.param([1, None], STRING, id="not-text-falls-back"),
]


@pytest.mark.parametrize("values, arrow_type", PYTHON_COLUMNS)
def test_from_python_is_pyarrows_array(values, arrow_type):
    try:
        expected = pa.array(values, arrow_type)
    except (pa.ArrowInvalid, pa.ArrowTypeError, TypeError) as error:
        with pytest.raises(type(error)):
            arrays.from_python(values, arrow_type)
        return
    assert same(arrays.from_python(values, arrow_type), expected)


NUMPY_COLUMNS = [
    pytest.param(np.arange(11, dtype=np.int64), INT, None, id="int-no-mask"),
    pytest.param(np.arange(11, dtype=np.int64), INT, np.arange(11) % 3 != 0, id="int-mask"),
    pytest.param(np.array([0.5, np.nan, -np.inf]), pa.float64(), None, id="float"),
    pytest.param(np.arange(9) % 2 == 0, BOOL, np.arange(9) != 4, id="bool-mask"),
    pytest.param(np.arange(20, dtype=np.int64)[::2], INT, None, id="strided-copied"),
    pytest.param(np.empty(0, dtype=np.int64), INT, None, id="empty"),
]


@pytest.mark.parametrize("values, arrow_type, valid", NUMPY_COLUMNS)
def test_from_numpy_is_pyarrows_array(values, arrow_type, valid):
    expected = pa.array(values, arrow_type, mask=None if valid is None else ~valid)
    assert same(arrays.from_numpy(values, arrow_type, valid), expected)


def test_from_numpy_shares_a_contiguous_arrays_memory():
    values = np.arange(8.0)
    column = arrays.from_numpy(values, pa.float64())
    assert column.buffers()[1].address == values.ctypes.data


@pytest.mark.parametrize("arrow_type", [pa.int8(), pa.int32(), pa.uint64(), pa.float32(),
                                        pa.float64()])
@pytest.mark.parametrize("cut", [slice(0, 13), slice(3, 11), slice(9, 9)],
                         ids=["whole", "slice", "empty"])
def test_to_numpy_and_valid_mask_read_slices_with_nulls(arrow_type, cut):
    values = [None if i % 4 == 1 else i for i in range(13)]
    column = pa.array(values, arrow_type)[cut]
    valid = arrays.valid_mask(column)
    assert valid.tolist() == [v is not None for v in values[cut]]
    expected = column.fill_null(0).to_numpy()
    assert np.array_equal(arrays.to_numpy(column)[valid], expected[valid])
    assert arrays.to_numpy(column).dtype == expected.dtype


def test_a_partition_leaves_pandas_unloaded(tmp_path):
    """pyarrow imports pandas on its first conversion where pandas is
    installed; the serial command reads, decomposes and writes without one."""
    pytest.importorskip("pandas")
    from kelvor_many_series import generate

    generate(str(tmp_path / "data"), series=12, formats=("wide",))
    script = f"""
import sys
from kelvor_many_series.cli import main
status = main(["serial", "std_decompose", "--param", "period=12",
                "--input", {str(tmp_path / "data" / "wide")!r},
                "--output", {str(tmp_path / "out")!r}])
print(status, "pandas" in sys.modules)
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split()[-2:] == ["0", "False"]
