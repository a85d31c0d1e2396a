"""The binding layer's argument scheme: matching, conversion, notes and borrow flags."""

import pytest

import quilvenor._native as q


def builder():
    return q.GraphBuilder(1)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: q.Engine(1), "Engine.__new__() takes 0 positional arguments but 1 was given"),
        (lambda: q.CancellationToken(1), "CancellationToken.__new__() takes 0 positional arguments but 1 was given"),
        (lambda: q.Region(1, 2, 3, 4, 5), "Region.__new__() takes 4 positional arguments but 5 were given"),
        (lambda: q.Region(1), "Region.__new__() missing 3 required positional arguments: 'y', 'width', and 'height'"),
        (lambda: q.Region(1, 2), "Region.__new__() missing 2 required positional arguments: 'width' and 'height'"),
        (lambda: q.Region(1, 2, 3), "Region.__new__() missing 1 required positional argument: 'height'"),
        (lambda: q.Region(1, 2, 3, 4, x=1), "Region.__new__() got multiple values for argument 'x'"),
        (lambda: q.Region(1, 2, 3, 4, depth=1), "Region.__new__() got an unexpected keyword argument 'depth'"),
        (lambda: q.EvaluationBudget(), "EvaluationBudget.__new__() missing 1 required keyword argument: 'memory_bytes'"),
        (lambda: q.EvaluationBudget(5), "EvaluationBudget.__new__() takes 0 positional arguments but 1 was given"),
        (lambda: builder().add_node(1, "a.b", version=2), "GraphBuilder.add_node() got an unexpected keyword argument 'version'"),
        (lambda: builder().add_node(1, "a.b", 1), "GraphBuilder.add_node() takes 2 positional arguments but 3 were given"),
        (lambda: builder().build(1), "GraphBuilder.build() takes 0 positional arguments but 1 was given"),
        (lambda: builder().set_label(), "GraphBuilder.set_label() missing 1 required positional argument: 'label'"),
        (lambda: q.Graph.from_json(), "Graph.from_json() missing 1 required positional argument: 'serialized'"),
        (lambda: q.package_version(1), "package_version() takes 0 positional arguments but 1 was given"),
        (lambda: q.package_version(x=1), "package_version() got an unexpected keyword argument 'x'"),
        (lambda: q.CancellationToken().cancel(True), "CancellationToken.cancel() takes 0 positional arguments but 1 was given"),
    ],
)
def test_argument_matching_errors(call, message):
    with pytest.raises(TypeError) as excinfo:
        call()
    assert str(excinfo.value) == message
    assert not getattr(excinfo.value, "__notes__", None)


def test_keywords_may_name_positional_parameters():
    r = q.Region(height=4, width=3, y=2, x=1)
    assert (r.x, r.y, r.width, r.height) == (1, 2, 3, 4)


class Index:
    def __init__(self, value, action=None):
        self.value = value
        self.action = action

    def __index__(self):
        if self.action:
            self.action()
        return self.value


class NotInteger:
    pass


@pytest.mark.parametrize(
    "call, exc_type, message, argument",
    [
        (lambda: builder().add_node(-1, "a.b"), OverflowError, None, "node_id"),
        (lambda: builder().add_node(2**64, "a.b"), OverflowError, None, "node_id"),
        (lambda: builder().add_node(1.0, "a.b"), TypeError, None, "node_id"),
        (lambda: builder().add_node("1", "a.b"), TypeError, None, "node_id"),
        (lambda: builder().add_node(1, "a.b", semantic_version=2**32), OverflowError,
         "out of range integral type conversion attempted", "semantic_version"),
        (lambda: builder().add_node(1, "a.b", semantic_version=-1), OverflowError,
         "out of range integral type conversion attempted", "semantic_version"),
        (lambda: builder().add_node(1, b"a.b"), TypeError, "'bytes' object is not an instance of 'str'", "operation_id"),
        (lambda: builder().add_node(1, "a.\ud800"), UnicodeEncodeError, None, "operation_id"),
        (lambda: builder().set_boolean(1, "flag", 1), TypeError, "'int' object is not an instance of 'bool'", "value"),
        (lambda: builder().set_scalar(1, "s", "1.0"), TypeError, None, "value"),
        (lambda: builder().set_integer(1, "i", 2**63), OverflowError, None, "value"),
        (lambda: q.Region(-(2**63) - 1, 0, 0, 0), OverflowError, None, "x"),
        (lambda: q.Region(0, 0, -1, 0), OverflowError, None, "width"),
        (lambda: q.Region(0, 0, NotInteger(), 0), TypeError, None, "width"),
        (lambda: q.EvaluationBudget(memory_bytes=1, cancellation=5), TypeError,
         "'int' object is not an instance of 'CancellationToken'", "cancellation"),
        (lambda: q.Graph.from_json(b"{}"), TypeError, "'bytes' object is not an instance of 'str'", "serialized"),
    ],
)
def test_conversion_failures_keep_their_type_and_name_the_argument(call, exc_type, message, argument):
    with pytest.raises(exc_type) as excinfo:
        call()
    if message is not None:
        assert str(excinfo.value) == message
    assert excinfo.value.__notes__ == [f"while processing '{argument}'"]


def test_accepted_argument_forms():
    b = builder()
    b.add_node(Index(1), "quilvenor.core.identity", semantic_version=True)
    b.set_integer(True, "i", Index(-5))
    b.set_scalar(1, "s", 3)
    b.set_scalar(1, "t", Index(2))
    b.set_text(1, "name", type("Text", (str,), {})("sub"))
    b.set_boolean(1, "flag", False)
    b.build()


def test_numpy_booleans_are_accepted_and_numbers_are_not():
    np = pytest.importorskip("numpy")
    b = builder()
    b.add_node(1, "quilvenor.core.identity")
    b.set_boolean(1, "flag", np.bool_(True))
    with pytest.raises(TypeError) as excinfo:
        b.set_boolean(1, "flag", np.int64(1))
    assert str(excinfo.value) == "'int64' object is not an instance of 'bool'"


def test_later_conversion_failure_wins_over_earlier_value_test():
    # Conversions run for every argument before any test.
    with pytest.raises(TypeError) as excinfo:
        builder().add_node(0, 5)
    assert excinfo.value.__notes__ == ["while processing 'operation_id'"]


def test_reentrant_calls_meet_the_borrow_flag():
    b = builder()
    with pytest.raises(RuntimeError) as excinfo:
        b.add_node(Index(1, lambda: b.add_node(2, "a.b")), "a.b")
    assert str(excinfo.value) == "Already borrowed"
    assert excinfo.value.__notes__ == ["while processing 'node_id'"]

    with pytest.raises(RuntimeError) as excinfo:
        b.add_node(Index(1, b.build), "a.b")
    assert str(excinfo.value) == "Already mutably borrowed"

    # Each failure ended its borrow, and the nested calls changed nothing.
    b.add_node(1, "a.b")
    b.add_node(2, "a.b")
    b.build()
