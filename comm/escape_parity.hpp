// The escaped stream's parse (escaped_tokens.hpp) on the vector paths, with
// the escapes' running parity from one carry-less product (PCLMULQDQ) where
// escaped_tokens takes a chain of twelve shifts and XORs. Include it only
// inside a path's target region, in an unnamed namespace, after
// escaped_tokens.hpp: each path then compiles its own copy for its own
// instruction set. It includes nothing.
#ifndef COMM_ESCAPE_PARITY_HPP
#define COMM_ESCAPE_PARITY_HPP

// The running parity of the 64 bits, bit i the parity of bits 0..i: their
// carry-less product with all ones.
[[gnu::always_inline]] inline uint64_t prefix_parity(uint64_t bits)
{
    const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<int64_t>(bits)), _mm_set1_epi8(-1), 0);
    return static_cast<uint64_t>(_mm_cvtsi128_si64(product));
}

// escaped_tokens(escapes), from one carry-less product.
[[gnu::always_inline]] inline EscapedTokens escaped_tokens_by_product(uint64_t escapes)
{
    return escaped_tokens_from_parity(escapes, prefix_parity(escapes));
}

#endif  // COMM_ESCAPE_PARITY_HPP
