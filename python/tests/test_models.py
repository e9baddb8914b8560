"""The models' facts as the package reads them from the model headers."""

import dataclasses
import pathlib
import sys

import pytest

import ondaro

SOURCE = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "python"))
import generate_models  # noqa: E402  (beside the package)


def test_the_package_holds_the_headers_facts():
    facts = generate_models.read_models(SOURCE / "models")
    assert {name: dataclasses.asdict(model) for name, model in ondaro.MODELS.items()} == facts


def test_the_package_holds_the_protocol_headers_facts():
    assert dict(ondaro.PROTOCOL) == generate_models.read_protocol(SOURCE)
    assert ondaro.PROTOCOL["cpu_control_register"] == 0xE600


def test_the_protocol_header_reads_hex_where_a_model_header_does_not(tmp_path):
    header = tmp_path / "protocol" / "protocol_facts.h"
    header.parent.mkdir()
    header.write_text("inline constexpr Facts facts{\n    .code = 0x1F,\n    .size = 64,\n};\n")
    assert generate_models.read_protocol(tmp_path) == {"code": 0x1F, "size": 64}


@pytest.mark.parametrize("line, error", [
    ("    .max_samples = 10, .max_reload = 5,", "not one field a line"),
    ("    .max_samples = 0x10,", "cannot read the value '0x10'"),
])
def test_a_header_line_that_is_not_one_field_is_refused(tmp_path, line, error):
    (tmp_path / "odd.h").write_text(f"inline constexpr Model odd{{\n{line}\n}};\n")
    with pytest.raises(ValueError, match=rf"odd\.h: model odd: {error}"):
        generate_models.read_models(tmp_path)
