"""Low-level binding of the Vantrel encoder's C interface (use the vantrel package)."""

from typing import Tuple, Union

import numpy as np
import numpy.typing as npt

class Handle:
    """One encoder handle of the C interface."""

    def __init__(self) -> None: ...
    def set(self, key: int, value: int, data: Union[None, int, str, bytes] = None) -> int: ...
    def start(self) -> int: ...
    def encode_all(self) -> int: ...
    def push(
        self, samples: Union[npt.NDArray[np.int16], npt.NDArray[np.float32]], channels: int
    ) -> Tuple[int, bytes]: ...
    def flush(self) -> Tuple[int, bytes]: ...
    def header_frame(self) -> Tuple[int, bytes]: ...
    def head(self) -> Tuple[int, bytes]: ...
    def info(self, key: int) -> Tuple[int, int]: ...
    def end(self) -> int: ...
    def status_text(self, code: int) -> str: ...
    def take_messages(self) -> Tuple[str, str]: ...

CFG_INPUT: int
CFG_OUTPUT: int
CFG_MODE: int
CFG_BITRATE: int
CFG_INPUT_RATE: int
CFG_OUTPUT_RATE: int
CFG_RAW_OFFSET: int
CFG_PSYCHO: int
CFG_LOWPASS: int
CFG_USE_MMX: int
CFG_USE_3DNOW: int
CFG_USE_SSE: int
CFG_USE_E3DNOW: int
CFG_SPC1: int
CFG_SPC2: int
CFG_EMPHASIS: int
CFG_VBR: int
CFG_BYTE_SWAP: int
CFG_RAW_8BIT: int
CFG_RAW_MONO: int
CFG_RAW_TOWNS: int
CFG_RIFF: int
CFG_VERIFY_OVERWRITE: int
CFG_VBR_RANGE: int
CFG_LOWPASS_RATIO: int
CFG_MS_THRESHOLD: int
CFG_LANGUAGE: int
CFG_QUALITY_MODE: int
CFG_TAG_TITLE: int
CFG_TAG_ARTIST: int
CFG_TAG_ALBUM: int
CFG_TAG_YEAR: int
CFG_TAG_TRACK: int
CFG_TAG_GENRE: int
CFG_TAG_COMMENT: int
CFG_TAG_TEXT: int
CFG_TAG_COVER: int
CFG_TAG_ID3V1: int
CFG_TAG_ID3V2_VERSION: int
CFG_NO_INPUT_TAGS: int
CFG_PUSH_CHANNELS: int
CFG_FRAME_ALIGNED: int
CFG_ABR: int
CFG_REPLAYGAIN: int
INFO_MODE: int
INFO_BITRATE: int
INFO_OUTPUT_RATE: int
INFO_TOTAL_FRAMES: int
INFO_FRAME_SAMPLES: int
INFO_MPEG_VERSION: int
INFO_ENCODER_DELAY: int
INFO_END_PADDING: int
INFO_SAMPLES_ENCODED: int
INFO_INPUT_COMPLETE: int
INFO_TAG_BYTES: int
ST_OK: int
ST_END: int
ST_INTERRUPTED: int
ST_BAD_PARAM: int
