// The known machines' costs, as constants (models.h has the models' use and names).
// They are derived here from each processor's published instruction timings and its
// bus, and turned into fine units (timing::kFine to a timer count). kKnownModels, at
// the end, is the one list of them from which the names, their lookup and the
// machines with the costs built in (built_in_pc.h) are all derived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/pc/costs.h"
#include "platform/pc/models.h"

namespace platform::models {

inline constexpr uint32_t counts(uint32_t n) { return static_cast<uint32_t>(n * timing::kFine); }
// A number of clocks of a processor at `hz`, in fine units, to the nearest.
inline constexpr uint32_t clocks(uint32_t n, uint64_t hz) {
  return static_cast<uint32_t>((uint64_t{n} * timing::kFine * timing::kPitHz + hz / 2) / hz);
}

// ---------------------------------------------------------------------------------
// fast: only the ISA bus access counts. Every port byte and every BIOS word is one
// bus access of about 1 us (one count); the instructions between them take no time.
// A pattern cycle is 19 accesses: 19 counts, carrier 1193180 / 19 = 62.8 kHz.
// A DOS request takes about 50 us, the timer interrupt about 20 us.
// ---------------------------------------------------------------------------------
inline constexpr PcModel kFast{
    .name = "fast",
    .description = "a processor so fast that only the bus counts",
    .string_byte = counts(timing::kPortAccess),
    .port_write = counts(timing::kPortAccess),
    .port_read = counts(timing::kPortAccess),
    .io_delay = counts(timing::kIoDelay),
    .hold = 0,
    .restore = 0,
    .cycle_close = 0,
    .bios_word = counts(timing::kBiosWord),
    .tick_interrupt = counts(timing::kTickInterrupt),
    .dos_call = counts(timing::kDosCall),
    .dos_byte = 0,
    .render_window = counts(19),
};
static_assert(kFast.pattern_cycle() == counts(19));

// ---------------------------------------------------------------------------------
// xt: Intel 8088 at 4.77 MHz (14.31818 MHz / 3), IBM PC/XT. The timer's input clock
// is the same crystal divided by 12, so one count is exactly 4 processor clocks.
//
// Clocks are Intel's published 8086/8088 execution times; the 8088 adds 4 clocks for
// each 16-bit memory transfer (its bus is 8 bits wide). A bus cycle takes 4 clocks;
// the XT's motherboard adds one wait state to every I/O cycle (5 clocks). The 8088
// fetches its code over the same bus, one byte per 4 clocks, so a short instruction
// takes the larger of its execution time and the bus time of its code and data.
//
//   string byte   LODSB (12) ; OUT DX,AL (8)                 execution 20
//                 bus: 2 code bytes 8 + data 4 + I/O 5 = 17  -> 20 clocks  5 counts
//   single write  MOV AL,imm8 (4) ; OUT imm8,AL (10)         execution 14
//                 bus: 4 code bytes 16 + I/O 5 = 21          -> 21 clocks  5.25
//   single read   IN AL,imm8 (10) ; MOV reg8,AL (2)          execution 12
//                 bus: 4 code bytes 16 + I/O 5 = 21          -> 21 clocks  5.25
//   short delay   JMP SHORT $+2 (15), queue flushed, refetch 4  -> 19 clocks  4.75
//   hold-off      PUSHF (10 + 4) ; CLI (2)                   execution 16
//                 bus: 2 code bytes 8 + stack word 8 = 16    -> 16 clocks  4
//   restore       POPF (8 + 4)                               execution 12
//                 bus: 1 code byte 4 + stack word 8 = 12     -> 12 clocks  3
//   cycle close   SUB SI,16 (4) ; MOV AH,BL (2) ; CMP AX,DI (3) ; JNS taken (16)
//                 execution 25; bus: 9 code bytes 36          -> 36 clocks  9
//   BIOS word     MOV AX,ES:[disp16]: 8 + EA 6 + segment 2 + word 4 = 20
//                 bus: 5 code bytes 20 + data word 8 = 28     -> 28 clocks  7
//   tick          interrupt acknowledge and INT 61; the BIOS handler (STI; three
//                 PUSH 45; MOV DS 6; INC/CMP of the tick count 51; the motor count
//                 37; INT 1Ch to an IRET 103; EOI: MOV AL,20h / OUT 20h,AL 16;
//                 three POP 36; IRET 32) 327 -> 388 clocks                  97
//   DOS request   INT 21h 71, the dispatcher's checks and table jump about 900,
//                 IRET 32 -> about 1000 clocks                              250
//   DOS byte      REP MOVSB: 17 clocks a byte                               4.25
//
// A pattern cycle: 15 x 20 + 16 + 2 x 21 + 2 x 21 + 12 + 36 = 448 clocks = 112
// counts: the carrier lies at 1193180 / 112 = 10.65 kHz, inside the audio band, and
// a slot shorter than 112 counts (rates above 10653) holds a single cycle, so such
// sound plays slower than its rate. The sound keeps the carrier: it is integrated
// over one 96 kHz sample period only.
// ---------------------------------------------------------------------------------
inline constexpr uint64_t kXtHz = 4 * timing::kPitHz;  // 4,772,720 Hz
inline constexpr PcModel kXt{
    .name = "xt",
    .description = "8088, 4.77 MHz",
    .string_byte = clocks(20, kXtHz),
    .port_write = clocks(21, kXtHz),
    .port_read = clocks(21, kXtHz),
    .io_delay = clocks(19, kXtHz),
    .hold = clocks(16, kXtHz),
    .restore = clocks(12, kXtHz),
    .cycle_close = clocks(36, kXtHz),
    .bios_word = clocks(28, kXtHz),
    .tick_interrupt = clocks(388, kXtHz),
    .dos_call = clocks(1000, kXtHz),
    .dos_byte = clocks(17, kXtHz),
    .render_window = timing::kStepNum,  // one 96 kHz sample period
};
static_assert(kXt.pattern_cycle() == counts(112));

// ---------------------------------------------------------------------------------
// at: Intel 80286 at 8 MHz, IBM PC/AT. One count is 8,000,000 / 1,193,180 = 6.705
// processor clocks.
//
// Clocks are Intel's published 80286 execution times, which assume zero wait states
// (a bus cycle of 2 clocks). The AT's bus adds one wait state to each 16-bit memory
// cycle and four to each 8-bit I/O cycle. The 286 prefetches its code into a 6-byte
// queue over the 16-bit bus, so code fetch hides behind execution except after a
// jump.
//
//   string byte   REP OUTSB: 5 a byte + memory wait 1 + I/O wait 4    10 clocks  1.49 counts
//   single write  MOV AL,imm8 (2) ; OUT imm8,AL (3 + 4 waits)           9 clocks  1.34
//   single read   IN AL,imm8 (5 + 4 waits) ; MOV reg8,AL (2)           11 clocks  1.64
//   short delay   JMP SHORT $+2 (7 + 1) and the refetch's wait 1       9 clocks  1.34
//   hold-off      PUSHF (3 + 1 wait) ; CLI (3)                         7 clocks  1.04
//   restore       POPF (5 + 1 wait)                                    6 clocks  0.89
//   cycle close   SUB SI,16 (3) ; MOV AH,BL (2) ; CMP AX,DI (2) ;
//                 JNS taken (7 + 1) and the refetch's wait 1          16 clocks  2.39
//   BIOS word     MOV AX,ES:[disp16] (5 + 1 wait)                      6 clocks  0.89
//   tick          interrupt acknowledge and INT 23; the handler as on the XT at
//                 the 286's times (about 160, the EOI's OUT with 4 waits) and
//                 IRET 17 -> about 200 clocks                                    29.8
//   DOS request   INT 21h, the dispatcher, IRET: about 500 clocks                 74.6
//   DOS byte      REP MOVSB: 4 a byte + 2 memory waits                 6 clocks  0.89
//
// A pattern cycle: 15 x 10 + 7 + 2 x 9 + 2 x 11 + 6 + 16 = 219 clocks = 32.7 counts:
// the carrier lies at 36.5 kHz, above the audio band, and every slot (36 counts at
// the highest rate) holds at least one whole cycle. The sound is integrated over one
// pattern cycle, which takes the carrier out.
// ---------------------------------------------------------------------------------
inline constexpr uint64_t kAtHz = 8'000'000;
inline constexpr PcModel kAtCosts{
    .name = "at",
    .description = "80286, 8 MHz",
    .string_byte = clocks(10, kAtHz),
    .port_write = clocks(9, kAtHz),
    .port_read = clocks(11, kAtHz),
    .io_delay = clocks(9, kAtHz),
    .hold = clocks(7, kAtHz),
    .restore = clocks(6, kAtHz),
    .cycle_close = clocks(16, kAtHz),
    .bios_word = clocks(6, kAtHz),
    .tick_interrupt = clocks(200, kAtHz),
    .dos_call = clocks(500, kAtHz),
    .dos_byte = clocks(6, kAtHz),
    .render_window = 0,  // set below: one pattern cycle
};

inline constexpr PcModel with_cycle_window(PcModel m) {
  m.render_window = static_cast<uint32_t>(m.pattern_cycle());
  return m;
}
inline constexpr PcModel kAt = with_cycle_window(kAtCosts);

// ---------------------------------------------------------------------------------
// The known models, the default first.
// ---------------------------------------------------------------------------------
template <const PcModel& M>
struct ModelTag {};  // (which model, told apart by the compiler alone)

template <const PcModel&... Models>
struct ModelList {
  static constexpr size_t kCount = sizeof...(Models);
  static constexpr const PcModel* kModels[] = {&Models...};
  // 1 + the place of M in the list, or 0 when it is not in it.
  template <const PcModel& M>
  static constexpr size_t number_of() {
    size_t number = 0, at = 0;
    ((++at, number = std::is_same_v<ModelTag<M>, ModelTag<Models>> ? at : number), ...);
    return number;
  }
};
using KnownModels = ModelList<kFast, kXt, kAt>;

}  // namespace platform::models
