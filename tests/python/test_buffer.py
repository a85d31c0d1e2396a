"""Buffer intake: add_rgba8 and add_coverage8."""

import array
import builtins
import random

import pytest

import _buffer_exporter as exporter
import quilvenor._native as q
from support import BIG, COVERAGE_SOURCE, source_graph

EXPOSE = "image data must expose a byte buffer"
CONTIGUOUS = "image data must be C-contiguous"
UNSIGNED = "image data must contain unsigned bytes"
REAL_MEMORYVIEW = memoryview


@pytest.fixture
def engine():
    return q.Engine()


def stored(engine, revision, width, height, coverage=False):
    """The packed bytes the engine holds under a revision."""
    graph = source_graph(revision, COVERAGE_SOURCE if coverage else "quilvenor.source.raster")
    return engine.evaluate(engine.compile(graph), "result", q.Region(0, 0, width, height), BIG).pixels


def buffer_error(call):
    with pytest.raises(q.BufferError) as excinfo:
        call()
    assert type(excinfo.value) is q.BufferError
    return excinfo.value


@pytest.mark.parametrize(
    "make", [bytes, bytearray, lambda b: array.array("B", b), memoryview, lambda b: memoryview(bytearray(b))]
)
def test_accepted_byte_buffers(engine, make):
    data = bytes(range(16))
    revision = engine.add_rgba8(make(data), 2, 2)
    assert revision == engine.add_rgba8(data, 2, 2)
    assert len(revision) == 64 and revision == revision.lower()


def test_numpy_byte_arrays_are_accepted():
    np = pytest.importorskip("numpy")
    engine = q.Engine()
    data = np.arange(16, dtype=np.uint8)
    assert engine.add_coverage8(data, 4, 4) == engine.add_coverage8(bytes(range(16)), 4, 4)
    buffer_error(lambda: engine.add_coverage8(data.reshape(4, 4), 4, 4))
    buffer_error(lambda: engine.add_coverage8(np.arange(16, dtype=np.int8), 4, 4))


def test_strided_rows_are_packed(engine):
    data = bytes(range(20))
    revision = engine.add_rgba8(data, 2, 2, stride_bytes=12)
    assert stored(engine, revision, 2, 2) == data[0:8] + data[12:20]
    # The same packed pixels, given tightly, are the same content.
    assert engine.add_rgba8(data[0:8] + data[12:20], 2, 2) == revision


# The large layout packs into more than 4 MiB, which the engine keeps in a
# block mapped on its own rather than on the heap.
@pytest.mark.parametrize(
    "coverage, width, height, stride", [(True, 4, 2, 4), (False, 3, 2, 16), (False, 1100, 1000, 4403)]
)
def test_later_changes_to_the_host_buffer_never_reach_the_engine(engine, coverage, width, height, stride):
    row = width * (1 if coverage else 4)
    data = bytearray(random.Random(width).randbytes((height - 1) * stride + row))
    add = engine.add_coverage8 if coverage else engine.add_rgba8
    revision = add(data, width, height, stride_bytes=stride)
    packed = b"".join(data[y * stride : y * stride + row] for y in range(height))
    data[:] = bytes(len(data))
    assert stored(engine, revision, width, height, coverage) == packed


def test_same_content_once_per_format(engine):
    data = bytes(range(16))
    raster = engine.add_rgba8(data, 2, 2)
    assert engine.add_rgba8(data, 2, 2) == raster
    coverage = engine.add_coverage8(data, 8, 2)
    assert coverage != raster
    assert engine.add_coverage8(data, 8, 2) == coverage


def test_no_buffer_raises_with_the_interpreters_cause(engine):
    error = buffer_error(lambda: engine.add_rgba8(5, 1, 1))
    assert str(error) == EXPOSE
    cause = error.__cause__
    assert type(cause) is TypeError
    with pytest.raises(TypeError) as expected:
        memoryview(5)
    assert str(cause) == str(expected.value)
    buffer_error(lambda: engine.add_coverage8("text", 1, 1))


@pytest.mark.parametrize(
    "data, width, height, stride, message",
    [
        (memoryview(bytes(16)).cast("B", (4, 4)), 2, 2, None, "image data must be a one-dimensional byte buffer"),
        (memoryview(bytes(32))[::2], 2, 2, None, "image data must be C-contiguous"),
        # memoryview calls an empty view with a step other than one non-contiguous.
        (memoryview(b"")[::2], 0, 0, None, "image data must be C-contiguous"),
        (memoryview(b"")[::-1], 0, 0, None, "image data must be C-contiguous"),
        (array.array("b", bytes(16)), 2, 2, None, "image data must contain unsigned bytes"),
        (array.array("H", bytes(16)), 2, 2, None, "image data must contain unsigned bytes"),
        (memoryview(bytes(16)).cast("c"), 2, 2, None, "image data must contain unsigned bytes"),
        (bytes(19), 2, 2, 12, "image buffer is shorter than its declared layout"),
        (bytes(20), 2, 2, 7, "image stride is smaller than one packed row"),
        (bytes(15), 2, 2, None, "image buffer is shorter than its declared layout"),
        (b"", 0, 3, 8, "image row lies outside the supplied buffer"),
        (b"", 0, 2**64 - 1, 1, "image row lies outside the supplied buffer"),
        # Row 1 already lies outside before row 2's offset overflows.
        (b"", 0, 3, 2**63, "image row lies outside the supplied buffer"),
        (bytes(16), 1, 2**64 - 1, 2**63, "image buffer span overflowed"),
        (bytes(16), 1, 3, 2**64 - 1, "image buffer span overflowed"),
    ],
)
def test_layout_refusals(engine, data, width, height, stride, message):
    kwargs = {} if stride is None else {"stride_bytes": stride}
    assert str(buffer_error(lambda: engine.add_rgba8(data, width, height, **kwargs))) == message


def test_empty_images(engine):
    empty = engine.add_rgba8(b"", 5, 0, stride_bytes=3)
    assert empty == engine.add_rgba8(b"", 5, 0)
    assert empty != engine.add_rgba8(b"", 6, 0)
    # Zero width with a zero stride: every row lies at offset 0.
    engine.add_coverage8(b"", 0, 2**64 - 1, stride_bytes=0)


def test_width_limits(engine):
    error = buffer_error(lambda: engine.add_rgba8(5, 2**62, 1))
    # The width test comes before the data is touched.
    assert str(error) == "raster row byte count overflowed"
    assert error.__cause__ is None
    assert str(buffer_error(lambda: engine.add_coverage8(b"", 2**62, 1))) == (
        "image buffer is shorter than its declared layout"
    )
    assert str(buffer_error(lambda: engine.add_coverage8(b"", 2**64 - 1, 1, stride_bytes=2**64 - 1))) == (
        "image buffer is shorter than its declared layout"
    )


def test_stride_argument_conversion(engine):
    with pytest.raises(OverflowError) as excinfo:
        engine.add_rgba8(b"", 0, 0, stride_bytes=-1)
    assert excinfo.value.__notes__ == ["while processing 'stride_bytes'"]
    engine.add_rgba8(bytes(4), 1, 1, stride_bytes=None)


def test_conversion_code_cannot_reenter_the_engine(engine):
    class Width:
        def __index__(self):
            engine.add_rgba8(bytes(4), 1, 1)
            return 1

    with pytest.raises(RuntimeError) as excinfo:
        engine.add_rgba8(bytes(4), Width(), 1)
    assert str(excinfo.value) == "Already borrowed"
    assert excinfo.value.__notes__ == ["while processing 'width'"]


def test_a_granted_request_is_made_once_and_released(engine):
    direct = exporter.Direct()
    assert engine.add_coverage8(direct, 1, 1) == engine.add_coverage8(bytes([exporter.ITEM]), 1, 1)
    assert (direct.requests, direct.held) == (1, 0)


def test_indirect_buffers_are_not_c_contiguous(engine):
    indirect = exporter.Indirect()
    with memoryview(indirect) as view:
        assert (view.c_contiguous, view.suboffsets, view.tobytes()) == (False, (0,), bytes([exporter.ITEM]))
    error = buffer_error(lambda: engine.add_coverage8(indirect, 1, 1))
    assert str(error) == CONTIGUOUS
    assert error.__cause__ is None
    assert (indirect.requests, indirect.held) == (2, 0)


def test_a_refused_request_is_made_once_and_is_the_cause(engine):
    refusing = exporter.Refusing()
    error = buffer_error(lambda: engine.add_coverage8(refusing, 1, 1))
    assert str(error) == EXPOSE
    assert type(error.__cause__) is ValueError
    assert error.__cause__.args == ("refused",)
    assert refusing.requests == 1


class Same:
    """The very exception instance the host's code raised must come through."""

    def __init__(self, error):
        self.error = error


class Raising:
    """A fake view member whose read raises `error`."""

    def __init__(self, error):
        self.error = error


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Text(str):
    pass


class Bytes(bytes):
    pass


def returning(value):
    return lambda *args: value


def raising(error):
    def call(*args):
        raise error

    return call


def fake_view(reads, members):
    """A plain object standing in for memoryview(data): a good view of
    b"wxyz" apart from `members`. Each member read is appended to `reads`."""
    values = {"ndim": 1, "c_contiguous": True, "format": "B", "itemsize": 1, "tobytes": returning(b"wxyz")}
    values.update(members)

    def member(name):
        def read(self):
            reads.append(name)
            if isinstance(values[name], Raising):
                raise values[name].error
            return values[name]

        return property(read)

    return type("FakeView", (), {name: member(name) for name in values})()


def expect_exception(error, expected):
    if isinstance(expected, Same):
        assert error is expected.error
        expected = expected.error
    assert type(error) is type(expected)
    assert str(error) == str(expected)
    assert getattr(error, "__notes__", None) is None


REPLACEMENT_ERROR = ValueError("x")
NDIM_ERROR = LookupError("ndim unavailable")
TOBYTES_ERROR = RuntimeError("no copy today")
READS = ["ndim", "c_contiguous", "format", "itemsize", "tobytes"]
DELETED = object()


def case(name, replacement, reads, raised, cause=None):
    return pytest.param(replacement, reads, raised, cause, id=name)


# `replacement` takes the place of builtins.memoryview: a function, DELETED,
# or a dict of members of a fake view it returns. `raised` is None when the
# intake succeeds and stores b"wxyz".
@pytest.mark.parametrize(
    "replacement, reads, raised, cause",
    [
        case("call raises", raising(REPLACEMENT_ERROR), [], q.BufferError(EXPOSE), Same(REPLACEMENT_ERROR)),
        case("lookup fails", DELETED, [], q.BufferError(EXPOSE),
             AttributeError("module 'builtins' has no attribute 'memoryview'")),
        # A real memoryview from the replacement is read like any other.
        case("real view of other bytes", lambda data: REAL_MEMORYVIEW(b"wxyz"), [], None),
        case("real strided view", lambda data: REAL_MEMORYVIEW(b"wxyzwxyz")[::2], [], q.BufferError(CONTIGUOUS)),
        case("fake view", {}, READS, None),
        case("other values of the kinds",
             {"ndim": Index(1), "itemsize": True, "format": Text("B"), "tobytes": returning(Bytes(b"wxyz"))},
             READS, None),
        case("ndim 2", {"ndim": 2}, READS[:1], q.BufferError("image data must be a one-dimensional byte buffer")),
        case("ndim text", {"ndim": "1"}, READS[:1], TypeError("'str' object cannot be interpreted as an integer")),
        case("ndim negative", {"ndim": -1}, READS[:1], OverflowError("can't convert negative int to unsigned")),
        case("ndim read raises", {"ndim": Raising(NDIM_ERROR)}, READS[:1], Same(NDIM_ERROR)),
        case("not contiguous", {"c_contiguous": False}, READS[:2], q.BufferError(CONTIGUOUS)),
        case("c_contiguous int", {"c_contiguous": 1}, READS[:2],
             TypeError("'int' object is not an instance of 'bool'")),
        case("format <B", {"format": "<B"}, READS[:3], q.BufferError(UNSIGNED)),
        case("format bytes", {"format": b"B"}, READS[:3], TypeError("'bytes' object is not an instance of 'str'")),
        case("format not encodable", {"format": "\ud800"}, READS[:3],
             UnicodeEncodeError("utf-8", "\ud800", 0, 1, "surrogates not allowed")),
        case("itemsize 2", {"itemsize": 2}, READS[:4], q.BufferError(UNSIGNED)),
        case("itemsize too large", {"itemsize": 2**64}, READS[:4], OverflowError("int too big to convert")),
        case("tobytes bytearray", {"tobytes": returning(bytearray(b"wxyz"))}, READS,
             TypeError("'bytearray' object is not an instance of 'bytes'")),
        case("tobytes raises", {"tobytes": raising(TOBYTES_ERROR)}, READS, Same(TOBYTES_ERROR)),
    ],
)
def test_intake_goes_through_builtins_memoryview(engine, monkeypatch, replacement, reads, raised, cause):
    data = b"abcd"
    expected = engine.add_coverage8(b"wxyz", 2, 2)
    calls = []
    read = []

    def memoryview_replacement(d):
        calls.append(d)
        return fake_view(read, replacement) if isinstance(replacement, dict) else replacement(d)

    if replacement is DELETED:
        monkeypatch.delattr(builtins, "memoryview")
    else:
        monkeypatch.setattr(builtins, "memoryview", memoryview_replacement)

    if raised is None:
        revision = engine.add_coverage8(data, 2, 2)
        monkeypatch.undo()
        assert revision == expected
        assert stored(engine, revision, 2, 2, coverage=True) == b"wxyz"
    else:
        with pytest.raises(Exception) as excinfo:
            engine.add_coverage8(data, 2, 2)
        expect_exception(excinfo.value, raised)
        if cause is None:
            assert excinfo.value.__cause__ is None
        else:
            expect_exception(excinfo.value.__cause__, cause)
    assert read == reads
    assert all(d is data for d in calls) and len(calls) == (0 if replacement is DELETED else 1)
