/*
 * Rescales stream time stamps to microseconds with FFmpeg's rational arithmetic.
 */
#include "speech/StreamTime.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace orvanta::services::asr::ffmpeg
{

qint64 toMicroseconds(int64_t ts, AVRational timeBase)
{
    // Negative stamps round down too: -1 at 1/90000 gives -12.
    return av_rescale_q_rnd(
        ts, timeBase, AVRational { 1, AV_TIME_BASE }, AVRounding(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
}

} // namespace orvanta::services::asr::ffmpeg
