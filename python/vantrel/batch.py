"""python3 -m vantrel.batch SRC DST [--scheduler ADDRESS] [-j N] [program options]

Encodes a folder tree over a Dask cluster as ``vantrel -batch -o DST SRC``
does on one machine; see vantrel._batch.
"""

import sys

from vantrel._batch import AUDIO_EXTENSIONS, collect, encode_one, main, mp3_name_for, walk

__all__ = ["AUDIO_EXTENSIONS", "collect", "encode_one", "main", "mp3_name_for", "walk"]

if __name__ == "__main__":
    sys.exit(main())
