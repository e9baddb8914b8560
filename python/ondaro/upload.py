"""What an upload did, as `Generator.play` returns it and `UploadInterrupted` carries it."""

from __future__ import annotations

import dataclasses


@dataclasses.dataclass(frozen=True)
class Upload:
    """What `Generator.play` did: the samples asked for and sent, and the start
    values as the library left them in the record after its clamps."""

    samples: int  #: samples handed to the library
    samples_sent: int  #: samples the library counted as sent (NbreData counted down;
    #: the full model counts a chunk once the instrument reported ready after it)
    loop: bool
    reload: int  #: Reload after the model's clamp
    time_base: int  #: BaseDeTemps after the model's clamp (not read by a model without one)

    @property
    def samples_left(self) -> int:
        return self.samples - self.samples_sent

    @property
    def complete(self) -> bool:
        return self.samples_sent == self.samples
