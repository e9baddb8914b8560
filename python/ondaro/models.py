"""The instrument models: `FULL` (libondaro) and `COMPACT` (libondarino), and
the facts of the protocol they speak (`PROTOCOL`).

Their facts come from the project's model and protocol headers (models/*.h,
protocol/protocol_facts.h) through the generated module `_models`; this module
only adds what each sample encoding means for a value, by the encoding's name."""

from __future__ import annotations

import dataclasses
import math
import types
import typing

from . import _models

# What the instrument receives for a sample, by encoding name, given the largest
# value a sample's bytes hold.
_ENCODINGS: dict[str, typing.Callable[[int, int], int]] = {
    "low_16_bits": lambda sample, top: sample & top,
    "byte_saturated_above": lambda sample, top: top if sample > top else sample & top,
}


#: The signed DAC codes that `scale="dac"` takes, as a generator's DAC takes them.
DAC_CODES = range(-32768, 32768)


def unit_of_dac_code(code: int) -> float:
    """A signed DAC code at unit scale: (2 code + 1) / 65535, so the lowest code
    is -1 and the highest 1, in steps of equal size (the rule of
    `models::unit_of_dac_code` in models/model.h, which C++ uses)."""
    return (2.0 * code + 1) / 65535


@dataclasses.dataclass(frozen=True)
class Model:
    """One instrument model's limits and how its upload treats the record."""

    name: str  #: "full" or "compact": what `ondaro.open(model=...)` takes
    library: str  #: the library's base name: libNAME.so.1, NAME.dll
    description: str  #: the library's file description
    file_version_major: int
    file_version_minor: int
    max_samples: int  #: an upload takes 1..max_samples samples
    max_reload: int  #: Reload is clamped to 0..max_reload
    has_time_base: bool  #: whether BaseDeTemps is read and sent
    max_time_base: int  #: BaseDeTemps is clamped to at most this
    bytes_per_sample: int  #: bytes of one sample on the wire
    sample_encoding: str  #: the name of the rule `encode` applies
    has_ready_handshake: bool  #: whether each data chunk waits for the ready status
    ready_time_limit_ms: int  #: how long the instrument may take to report ready
    upload_steps: str  #: whose upload steps it takes: "full" or "compact"

    def __post_init__(self) -> None:
        if self.sample_encoding not in _ENCODINGS:
            raise ValueError(f"model {self.name}: no rule for the sample encoding "
                             f"{self.sample_encoding!r}")

    @property
    def max_value(self) -> int:
        """The largest sample the instrument receives unchanged; the smallest is 0."""
        return (1 << 8 * self.bytes_per_sample) - 1

    def value_of_dac_code(self, code: int) -> int:
        """The value that a signed DAC code, -32768..32767, is sent as: the code
        at unit scale (`unit_of_dac_code`), then -1..1 onto 0..max_value as
        `scale="unit"` maps it, so -32768 is 0 and 32767 is max_value."""
        return math.floor((unit_of_dac_code(code) + 1) * self.max_value / 2 + 0.5)

    def encode(self, sample: int) -> int:
        """The value the instrument receives for `sample` (an entry of BufferOut)."""
        return _ENCODINGS[self.sample_encoding](sample, self.max_value)


MODELS: dict[str, Model] = {name: Model(**facts) for name, facts in _models.MODELS.items()}
FULL = MODELS["full"]
COMPACT = MODELS["compact"]
RECORD_CAPACITY: int = _models.RECORD_CAPACITY  #: the samples DATA_GENERATEUR holds
#: The protocol's facts by their names in the C++ header: the pipe indexes that
#: `Generator.send` and `receive` take (EpGenerateur, EpCommande, EpReponse), the
#: command codes, packet sizes, endpoint addresses and the boot loader's request.
PROTOCOL: typing.Mapping[str, int] = types.MappingProxyType(_models.PROTOCOL)
NAME_SIZE: int = _models.NAME_SIZE  #: the bytes of a name in ondaro_instrument
MAX_PIPES: int = _models.MAX_PIPES  #: the pipes that ondaro_link_state holds


def model_named(model: str | Model) -> Model:
    """The model called `model` ("full", "compact"), or `model` itself."""
    if isinstance(model, Model):
        return model
    try:
        return MODELS[model]
    except KeyError:
        raise ValueError(f"unknown model {model!r}: one of {', '.join(MODELS)}") from None
