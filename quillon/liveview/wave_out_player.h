// The process's one PCM player: every stream sink opens it with the format
// of its first audio frame and hands it each decoded block; the owners close
// it when sound is switched off or handed to another stream.
//
// At most kMaxWaveBlocks blocks are queued. A feeder that finds the queue
// full waits in 10 ms steps until a block has played, so audio is never
// dropped and the feeding media thread is slowed to the playback rate.
// All three functions are safe to call from any thread.
#pragma once

namespace liveview {

inline constexpr int kMaxWaveBlocks = 32;
// A close waits for what is queued to play out, plus this much, before it
// cuts the stream off.
inline constexpr unsigned kCloseGraceMs = 500;

}  // namespace liveview

// Opens the output device for the format. `dummyFile` is not used (callers
// pass null). The rate is SampleFreq rounded to whole hertz. 0 when the
// device is open, -1 when there is no device or it refuses the format.
// An open player keeps its device for the same format and closes (draining)
// and reopens for another.
int Set_WIN_Params(void* dummyFile, double SampleFreq, unsigned BitsPerSample, unsigned Channels);

// Queues a copy of `len` bytes (the caller may reuse its buffer at once).
// Returns len, or -1 when the player is closed or closing (also for a
// feeder that was waiting when the close began), `data` is null, or memory
// cannot be had. An empty block queues nothing and returns 0.
int WIN_Play_Samples(const void* data, unsigned len);

// Lets what is queued play out (at most its playing time plus
// kCloseGraceMs; then the rest is dropped), closes the device and forgets
// the count. Always 0, also when nothing was open.
int WIN_Audio_close();

// Blocks queued and not yet played; for diagnostics and tests.
int WIN_Queued_Blocks();
