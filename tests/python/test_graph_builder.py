"""GraphBuilder and the identities of the graphs it builds."""

import math

import pytest

import quilvenor._native as q

RASTER = "quilvenor.source.raster"
IDENTITY = "quilvenor.core.identity"
REVISION = "0123456789abcdef" * 4


def chain():
    b = q.GraphBuilder(7)
    b.add_node(1, RASTER)
    b.add_node(2, IDENTITY)
    b.connect(1, "result", 2, "source")
    b.add_output("result", 2)
    return b


def graph_error(call):
    with pytest.raises(q.GraphError) as excinfo:
        call()
    return str(excinfo.value)


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((0,), {}, "graph revision identifier must be positive"),
        ((1,), {"schema_version": 0}, "graph schema version must be positive"),
        ((0,), {"schema_version": 0}, "graph schema version must be positive"),
    ],
)
def test_builder_constructor_checks(args, kwargs, message):
    assert graph_error(lambda: q.GraphBuilder(*args, **kwargs)) == message


def test_builder_constructor_conversion_notes():
    with pytest.raises(OverflowError) as excinfo:
        q.GraphBuilder(-1)
    assert excinfo.value.__notes__ == ["while processing 'revision_id'"]
    with pytest.raises(OverflowError) as excinfo:
        q.GraphBuilder(1, schema_version=2**32)
    assert str(excinfo.value) == "out of range integral type conversion attempted"


def test_built_graph_carries_builder_numbers():
    g = q.GraphBuilder(2**64 - 1, schema_version=2**32 - 1).build()
    assert g.revision_id == 2**64 - 1
    assert g.schema_version == 2**32 - 1
    assert len(g.content_id) == 64 and g.content_id == g.content_id.lower()
    int(g.content_id, 16)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda b: b.add_node(0, "Not Canonical"), "node identifier must be positive"),
        (lambda b: b.add_node(3, "Quilvenor.core.identity"), "semantic operation ID is not canonical"),
        (lambda b: b.add_node(3, "identity"), "semantic operation ID is not canonical"),
        (lambda b: b.add_node(3, "quilvenor..identity"), "semantic operation ID is not canonical"),
        (lambda b: b.add_node(3, IDENTITY, semantic_version=0), "semantic operation version must be positive"),
        (lambda b: b.add_node(1, IDENTITY), "graph builder node already exists"),
        (lambda b: b.set_source_revision(0, "zz"), "node identifier must be positive"),
        (lambda b: b.set_source_revision(1, REVISION[:63]), "content ID must contain 64 hexadecimal digits"),
        (lambda b: b.set_source_revision(1, REVISION + "0"), "content ID must contain 64 hexadecimal digits"),
        # The length is counted in UTF-8 bytes.
        (lambda b: b.set_source_revision(1, "é" * 64), "content ID must contain 64 hexadecimal digits"),
        (lambda b: b.set_source_revision(1, "é" * 32), "content ID contains a non-hexadecimal digit"),
        (lambda b: b.set_source_revision(1, "g" + REVISION[1:]), "content ID contains a non-hexadecimal digit"),
        (lambda b: b.set_source_revision(9, REVISION), "graph builder node does not exist"),
        (lambda b: b.connect(0, "Bad", 0, "Bad"), "node identifier must be positive"),
        (lambda b: b.connect(1, "Bad", 0, "Bad"), "parameter identifier is not canonical"),
        (lambda b: b.connect(1, "result", 0, "Bad"), "node identifier must be positive"),
        (lambda b: b.connect(1, "result", 2, ""), "parameter identifier is not canonical"),
        (lambda b: b.connect(1, "result", 9, "source"), "graph builder node does not exist"),
        (lambda b: b.connect(9, "result", 2, "source"), "graph builder node does not exist"),
        (lambda b: b.add_output("Result", 0), "graph name is not canonical"),
        (lambda b: b.add_output("out", 0, port_name="Bad"), "node identifier must be positive"),
        (lambda b: b.add_output("out", 1, port_name="9"), "parameter identifier is not canonical"),
        (lambda b: b.add_output("out", 9), "graph builder node does not exist"),
        (lambda b: b.add_output("result", 9), "graph builder node does not exist"),
        (lambda b: b.add_output("result", 1), "graph builder output already exists"),
        (lambda b: b.set_scalar(0, "Bad", math.nan), "parameter scalar must be finite"),
        (lambda b: b.set_scalar(0, "Bad", -math.inf), "parameter scalar must be finite"),
        (lambda b: b.set_enum(0, "Bad", "Clamp"), "parameter identifier is not canonical"),
        (lambda b: b.set_enum(1, "edge_mode", ""), "parameter identifier is not canonical"),
        (lambda b: b.set_integer(0, "Bad", 1), "node identifier must be positive"),
        (lambda b: b.set_boolean(1, "Bad", True), "parameter identifier is not canonical"),
        (lambda b: b.set_text(9, "label", ""), "graph builder node does not exist"),
        (lambda b: b.set_enum(9, "edge_mode", "clamp"), "graph builder node does not exist"),
    ],
)
def test_builder_refusals_leave_the_builder_unchanged(call, message):
    b = chain()
    before = b.build().content_id
    assert graph_error(lambda: call(b)) == message
    assert b.build().content_id == before


def test_later_bindings_replace_earlier_ones():
    first = chain()
    first.add_node(3, RASTER)
    first.connect(3, "result", 2, "source")
    first.set_integer(2, "n", 1)
    first.set_integer(2, "n", 2)

    direct = q.GraphBuilder(7)
    direct.add_node(1, RASTER)
    direct.add_node(2, IDENTITY)
    direct.add_node(3, RASTER)
    direct.connect(3, "result", 2, "source")
    direct.add_output("result", 2)
    direct.set_integer(2, "n", 2)
    assert first.build().content_id == direct.build().content_id


def test_values_of_different_types_give_different_identities():
    ids = set()
    for setter, value in [
        ("set_boolean", True),
        ("set_integer", 1),
        ("set_scalar", 1.0),
        ("set_text", "one"),
        ("set_enum", "one"),
        ("set_text", ""),
    ]:
        b = chain()
        getattr(b, setter)(2, "value", value)
        ids.add(b.build().content_id)
    assert len(ids) == 6


def test_negative_zero_is_stored_as_zero():
    a = chain()
    a.set_scalar(2, "s", -0.0)
    b = chain()
    b.set_scalar(2, "s", 0.0)
    assert a.build().content_id == b.build().content_id


def test_default_output_port_is_result():
    a = q.GraphBuilder(1)
    a.add_node(1, RASTER)
    a.add_output("out", 1)
    b = q.GraphBuilder(1)
    b.add_node(1, RASTER)
    b.add_output("out", 1, port_name="result")
    c = q.GraphBuilder(1)
    c.add_node(1, RASTER)
    c.add_output("out", 1, port_name="other")
    assert a.build().content_id == b.build().content_id != c.build().content_id


def test_revision_digits_are_case_insensitive():
    a = chain()
    a.set_source_revision(1, REVISION.upper())
    b = chain()
    b.set_source_revision(1, REVISION)
    assert a.build().content_id == b.build().content_id != chain().build().content_id


def test_revision_and_label_stay_out_of_the_content_identity():
    a = chain()
    a.set_label("first")
    b = chain()
    b.set_label(None)
    c = chain()
    c.set_label("")
    assert a.build().content_id == b.build().content_id == c.build().content_id
    other_revision = q.GraphBuilder(8)
    other_revision.add_node(1, RASTER)
    other_revision.add_node(2, IDENTITY)
    other_revision.connect(1, "result", 2, "source")
    other_revision.add_output("result", 2)
    assert other_revision.build().content_id == a.build().content_id
    with pytest.raises(TypeError):
        a.set_label(5)


def test_builds_are_independent_snapshots():
    b = chain()
    first = b.build()
    second = b.build()
    assert first is not second
    assert first.content_id == second.content_id
    b.add_node(3, RASTER)
    third = b.build()
    assert third.content_id != first.content_id
    assert first.content_id == second.content_id


def test_self_connection_and_unknown_ports_are_accepted():
    b = q.GraphBuilder(1)
    b.add_node(1, IDENTITY)
    b.connect(1, "result", 1, "source")
    b.connect(1, "anything", 1, "whatever")
    b.add_output("out", 1, port_name="nowhere")
    b.build()
