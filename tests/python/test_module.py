"""Module initialisation, registration and the class conventions every class shares."""

import builtins
import importlib
import inspect
import sys

import pytest

import quilvenor._native as q

CLASSES = [
    "CancellationToken",
    "EvaluationBudget",
    "EvaluationRequirements",
    "Graph",
    "GraphBuilder",
    "CompiledGraph",
    "Region",
    "Engine",
    "RasterResult",
    "CoverageResult",
]

EXCEPTIONS = {
    "QuilvenorError": "Base Quilvenor failure.",
    "GraphError": "Invalid graph construction or compilation.",
    "EvaluationError": "Bounded graph evaluation failed.",
    "BufferError": "Raster buffer validation failed.",
}


def test_module_surface():
    assert q.__doc__ == "Register Quilvenor's private native packaging boundary."
    assert q.__all__ == [
        "BufferError",
        "CancellationToken",
        "CompiledGraph",
        "CoverageResult",
        "Engine",
        "EvaluationBudget",
        "EvaluationError",
        "EvaluationRequirements",
        "Graph",
        "GraphBuilder",
        "GraphError",
        "QuilvenorError",
        "RasterResult",
        "Region",
        "package_version",
    ]
    public = sorted(name for name in vars(q) if not name.startswith("__"))
    assert public == sorted(q.__all__)
    assert q.package_version() == "1.0.2"
    assert type(q.package_version()) is str
    assert q.package_version.__text_signature__ == "()"
    assert "package version" in q.package_version.__doc__


def test_exception_hierarchy():
    assert q.QuilvenorError.__bases__ == (Exception,)
    for name, doc in EXCEPTIONS.items():
        exc = getattr(q, name)
        assert exc.__module__ == "quilvenor"
        assert exc.__name__ == name
        assert exc.__doc__ == doc
        assert issubclass(exc, q.QuilvenorError)
    assert q.BufferError is not builtins.BufferError
    assert not issubclass(q.BufferError, builtins.BufferError)
    assert not issubclass(q.GraphError, q.EvaluationError)


@pytest.mark.parametrize("name", CLASSES)
def test_class_conventions(name):
    cls = getattr(q, name)
    assert cls.__module__ == "quilvenor._native"
    assert cls.__bases__ == (object,)
    assert "__dict__" not in dir(cls)
    assert "__weakref__" not in dir(cls)
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})


@pytest.mark.parametrize(
    "name", ["Graph", "CompiledGraph", "EvaluationRequirements", "RasterResult", "CoverageResult"]
)
def test_classes_without_constructor_refuse_instantiation(name):
    cls = getattr(q, name)
    with pytest.raises(TypeError):
        cls()
    assert cls.__text_signature__ is None


@pytest.mark.parametrize(
    "name, signature",
    [
        ("CancellationToken", "()"),
        ("EvaluationBudget", "(*, memory_bytes, scratch_bytes=0, threads=1, cancellation=None)"),
        ("GraphBuilder", "(revision_id, *, schema_version=1)"),
        ("Region", "(x, y, width, height)"),
        ("Engine", "()"),
    ],
)
def test_constructor_signatures(name, signature):
    cls = getattr(q, name)
    assert cls.__text_signature__ == signature
    assert not cls.__doc__.startswith(name + "(")


def test_method_signatures_are_introspectable():
    params = inspect.signature(q.GraphBuilder.add_node).parameters
    assert list(params) == ["self", "node_id", "operation_id", "semantic_version"]
    assert params["semantic_version"].kind is inspect.Parameter.KEYWORD_ONLY
    assert params["semantic_version"].default == 1
    assert inspect.signature(q.GraphBuilder.add_output).parameters["port_name"].default == "result"
    assert inspect.signature(q.Graph.from_json).parameters.keys() == {"serialized"}
    assert q.GraphBuilder.add_node.__doc__ == "Add one stable node with explicit operation semantics."


def test_instances_compare_by_identity_and_properties_are_read_only():
    a = q.Region(0, 0, 1, 1)
    b = q.Region(0, 0, 1, 1)
    assert a != b and a == a
    with pytest.raises(AttributeError):
        a.x = 3
    with pytest.raises(AttributeError):
        a.extra = 1
    assert a.x == 0


def test_reimport_reuses_process_wide_types():
    before = {name: getattr(q, name) for name in q.__all__ if name != "package_version"}
    saved = sys.modules.pop("quilvenor._native")
    try:
        again = importlib.import_module("quilvenor._native")
        assert again is not saved
        for name, obj in before.items():
            assert getattr(again, name) is obj, name
        with pytest.raises(saved.GraphError):
            again.GraphBuilder(0)
    finally:
        sys.modules["quilvenor._native"] = saved
