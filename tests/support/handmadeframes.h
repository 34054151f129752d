#pragma once

// Reply frames made without the project's codecs, so that a fault shared by an
// encoder and its decoder (a carried top bit moved to another field) cannot pass
// as a round trip. Made with these lines of Python from the frame description:
//
//   def crc7(bs):
//       r = 0
//       for b in bs:
//           for i in range(8):
//               r = ((r << 1) | ((b >> i) & 1)) & 0xFF
//               if r & 0x80: r ^= 0x09
//       return r & 0x7F
//   def frame(dst, src, code, carried):          # carried: param, status, errors, data0..3
//       f = [dst | 0x80, src & 0x7F, code & 0x7F] + [v & 0x7F for v in carried]
//       f.append(sum(1 << i for i, v in enumerate(carried) if v & 0x80))
//       return f + [crc7(f)]
struct HandMadeFrame
{
    const char* name;
    const char* wire;   // the twelve wire bytes
    const char* fields; // source, code, param, status, errors, data0..data3 in full
};

inline constexpr HandMadeFrame carriedBitFrames[] = {
    { "doser 2, all top bits but data0..2", "80 02 00 10 00 0E 7D 00 00 01 47 18", "02 00 90 80 8E 7D 00 00 81" },
    { "param", "80 03 18 11 00 00 00 00 00 00 01 5C", "03 18 91 00 00 00 00 00 00" },
    { "status", "80 03 18 00 22 00 00 00 00 00 02 70", "03 18 00 A2 00 00 00 00 00" },
    { "errors", "80 03 18 00 00 33 00 00 00 00 04 70", "03 18 00 00 B3 00 00 00 00" },
    { "data0", "80 03 18 00 00 00 44 00 00 00 08 5F", "03 18 00 00 00 C4 00 00 00" },
    { "data1", "80 03 18 00 00 00 00 55 00 00 10 0F", "03 18 00 00 00 00 D5 00 00" },
    { "data2", "80 03 18 00 00 00 00 00 66 00 20 44", "03 18 00 00 00 00 00 E6 00" },
    { "data3", "80 03 18 00 00 00 00 00 00 77 40 53", "03 18 00 00 00 00 00 00 F7" },
};
