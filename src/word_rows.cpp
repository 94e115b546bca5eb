#include "word_rows.hpp"

#include <algorithm>
#include <cassert>

#include "ring/pipeline.hpp"
#include "ring_io.hpp"
#include "stream_read.hpp"
#include "word_rows_alone.hpp"

// The choice of mode. A small input, or one that comes no faster than one
// thread converts it, is converted on this thread alone (word_rows_alone);
// a bigger one on the ring (ring/pipeline.hpp). The modes, and when each
// is taken:
// - at offsets: a sized file of more than blocks_alone blocks that allows
//   reads at offsets goes to the ring from the start; whichever thread
//   does a block reads it.
// - alone: every other input starts here, and a small file ends here.
// - in order on the ring: a stream moves there from alone once its last
//   blocks_alone blocks or more were full in a row and more bytes are ready
//   (a small regular file only once it has grown past its size); the
//   one-thread writer hands it over where it stands (alone_handover). A
//   ring that cannot be started is not asked again: the stream stays alone
//   to its end.

namespace {

// Whether `in` is a regular file of more than blocks_alone blocks.
bool big_file(const input_stream& in)
{
    return in.sized && in.size > std::uint64_t{blocks_alone} * input_block;
}

// Whether an input read in order may be big enough for workers. A file
// always polls as ready, also at its end, so a small regular file is only
// once it has brought more bytes than its size when opened (it grows). A
// big one read in order (it refuses offset reads) and any other input are.
bool may_be_big(const input_stream& in, const stream_reader& reader)
{
    return !in.sized || big_file(in) || 2 * reader.words_before + reader.carried > in.size;
}

pipeline_settings ring_settings(const row_writer_settings& settings, std::uint32_t values_per_row,
                                bool at_offsets)
{
    return {.format_words = settings.format_words,
            .values_per_row = values_per_row,
            .workers = settings.workers,
            .at_offsets = at_offsets};
}

}  // namespace

std::uint16_t write_word_rows(input_stream& in, output_stream& out, std::int16_t column_count,
                              block_ring& ring, const row_writer_settings& settings)
{
    const std::uint32_t values_per_row = static_cast<std::uint16_t>(column_count);
    assert(values_per_row != 0 && ring.size != 0);

    bool ring_refused = false;
    if (big_file(in) && reads_at_offsets(&in)) {
        pipeline p;
        if (start_pipeline(&p, &ring, &in, &out, ring_settings(settings, values_per_row, true)))
            return convert_at_offsets(&p);
        ring_refused = true;
    }
    if (in.failed)
        return 0;

    alone_writer w = start_alone_writer(&in, &out, values_per_row, settings.format_words,
                                        first_block_buffers(&ring));
    unsigned full_in_a_row = 0;  // up to blocks_alone
    while (write_next_block_alone(&w)) {
        full_in_a_row = w.last_was_full ? std::min(full_in_a_row + 1, blocks_alone) : 0;
        if (ring_refused || full_in_a_row < blocks_alone || !may_be_big(in, w.reader) ||
            !block_bytes_ready(w.reader))
            continue;
        pipeline p;
        if (!start_pipeline(&p, &ring, &in, &out, ring_settings(settings, values_per_row, false))) {
            ring_refused = true;
            continue;
        }
        return convert_in_order(&p, hand_over_alone(w));
    }
    return finish_rows_alone(&w);
}
