#pragma once
// ULIDs: 128-bit ids whose top 48 bits are a time in milliseconds since 1970-01-01 UTC, written
// as 26 characters of Crockford's base32, most significant first, so that ids sort by time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo_core::ulid {

__extension__ typedef unsigned __int128 Ulid;

// The 26-character text (digits and capitals, never I, L, O or U).
std::string to_text(Ulid id);

// The ULID a text spells: 26 characters of Crockford's base32 (either case), the first at most
// '7' so the value fits 128 bits. None for anything else.
std::optional<Ulid> parse(std::string_view text);

// The time part: milliseconds since 1970-01-01 UTC.
uint64_t millis(Ulid id);

// A ULID from a time in milliseconds (masked to 48 bits) and the low 80 bits of `random`.
Ulid make(uint64_t millis, Ulid random);

}  // namespace velmo_core::ulid
