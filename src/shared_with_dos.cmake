# The files every build shares with wordrows.com for DOS: the entry
# routine's steps, the column-count scan, the small kernel, the in-order
# reader and the one-thread row writer, relative to src/. They are
# freestanding C++: only <cstddef> and <cstdint> from the library, no
# exceptions, no RTTI, no guarded statics, and no call out of them but to
# their own code, the file layer (file_io.hpp), what entry.hpp says each
# system and build defines, and memcpy, memmove, memset and memcmp.
set(WORDROWS_SHARED_WITH_DOS
  entry.cpp
  column_count.cpp
  kernels/format_pairs.cpp
  stream_read.cpp
  word_rows_alone.cpp
)
