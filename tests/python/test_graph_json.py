"""Graph.to_json / Graph.from_json through the module."""

import json
import re

import pytest

import quilvenor._native as q
from support import IDENTITY, RASTER_SOURCE

REVISION = "ABCDEF0123456789" * 4


def sample_graph(label="sample"):
    b = q.GraphBuilder(9, schema_version=3)
    b.add_node(1, RASTER_SOURCE)
    b.set_source_revision(1, REVISION)
    b.add_node(2, IDENTITY, semantic_version=4)
    b.connect(1, "result", 2, "source")
    b.set_scalar(2, "scale", -0.0)
    b.set_text(2, "note", "é\n\"")
    b.set_boolean(2, "flag", True)
    b.set_integer(2, "count", -(2**63))
    b.set_enum(2, "mode", "clamp")
    b.add_output("result", 2)
    b.set_label(label)
    return b.build()


def test_round_trip_preserves_identity_numbers_and_text():
    g = sample_graph()
    text = g.to_json()
    assert type(text) is str
    again = q.Graph.from_json(text)
    assert again is not g
    assert (again.content_id, again.revision_id, again.schema_version) == (g.content_id, 9, 3)
    assert again.to_json() == text
    assert g.to_json() == text


def test_document_shows_revision_in_lower_case_and_the_default_port():
    doc = json.loads(sample_graph().to_json())
    assert doc["content_id"] == sample_graph().content_id
    nodes = {node["id"]: node for node in doc["nodes"]}
    assert nodes[1]["source_revision"] == REVISION.lower()
    assert doc["outputs"] == [{"name": "result", "output": {"node": 2, "port": "result"}}]


def test_label_changes_the_text_but_not_the_identity():
    a, b = sample_graph("one"), sample_graph(None)
    assert a.content_id == b.content_id
    assert a.to_json() != b.to_json()
    assert json.loads(b.to_json())["authoring"]["label"] is None


@pytest.mark.parametrize("text", ["", "{", "[1,2]", "not json", '{"schema_version":1}'])
def test_malformed_documents_report_position(text):
    with pytest.raises(q.GraphError) as excinfo:
        q.Graph.from_json(text)
    message = str(excinfo.value)
    assert message.startswith("invalid canonical graph JSON: ")
    assert re.search(r" at line \d+ column \d+$", message), message


def test_non_canonical_output_name_is_an_invalid_record():
    text = sample_graph().to_json().replace('"name":"result"', '"name":"Result"')
    with pytest.raises(q.GraphError) as excinfo:
        q.Graph.from_json(text)
    assert str(excinfo.value) == "invalid graph record: graph name is not canonical"


@pytest.mark.parametrize(
    "edit",
    [
        # Another stated identity.
        lambda doc: doc.update(content_id="0" * 64),
        # Changed records under the old identity.
        lambda doc: doc["nodes"][1].update(operation_version=5),
    ],
)
def test_content_identity_is_verified(edit):
    doc = json.loads(sample_graph().to_json())
    edit(doc)
    with pytest.raises(q.GraphError) as excinfo:
        q.Graph.from_json(json.dumps(doc, separators=(",", ":")))
    assert str(excinfo.value) == "serialized graph content identity does not match its records"


def test_revision_and_authoring_may_change_without_breaking_verification():
    doc = json.loads(sample_graph().to_json())
    doc["revision_id"] = 77
    doc["authoring"]["label"] = "edited"
    g = q.Graph.from_json(json.dumps(doc))
    assert g.revision_id == 77
    assert g.content_id == sample_graph().content_id
