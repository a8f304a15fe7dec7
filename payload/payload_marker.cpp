#include "payload/payload_marker.h"

#include "text/byte_order.h"

namespace qx {

namespace {

// Each half is kept as its high byte and its three low bytes in separate volatile objects. The
// stored bytes are then 48 12 90 00 / 00 00 00 BF and 49 FF 91 00 / 00 00 00 AA: neither half,
// let alone the whole marker, appears in the image, and volatile reads cannot be folded into
// one immediate by the optimiser.
volatile uint32_t gFirstHalfLow = 0x00901248u;
volatile uint32_t gFirstHalfHigh = 0xBF000000u;
volatile uint32_t gSecondHalfLow = 0x0091FF49u;
volatile uint32_t gSecondHalfHigh = 0xAA000000u;

}  // namespace

uint32_t payloadMarkerFirstHalf() { return gFirstHalfLow | gFirstHalfHigh; }

uint32_t payloadMarkerSecondHalf() { return gSecondHalfLow | gSecondHalfHigh; }

void payloadMarkerBytes(uint8_t* out) {
  const uint32_t halves[2] = {payloadMarkerFirstHalf(), payloadMarkerSecondHalf()};
  for (size_t h = 0; h < 2; ++h) storeLe32(out + h * kPayloadMarkerHalfBytes, halves[h]);
}

}  // namespace qx
