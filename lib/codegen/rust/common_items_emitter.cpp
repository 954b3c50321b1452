/*
 * Builds Rust source text from the schema and the settings; nothing is written out here, each
 * function returns a string for its caller to place. The helper functions and serde modules are
 * constant text, while the struct, enum, event and delta types are templates that `fill` completes
 * with names, attributes and lists of lines. The functions share no state and can be called in any
 * order, but the Rust they return is linked by name, so a helper has to land where the code that
 * names it can see it. Only the enum emitter can fail; it reports an unsupported schema as a
 * `CodegenError`.
 */
#include <codegen/rust/common_items_emitter.hpp>

#include <codegen/rust/record_attributes.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

// The leading comma is part of the result, so a template writes `Deserialize$schema$` with no
// separator. The list then reads `Deserialize, ToSchema` or just `Deserialize`, and is valid
// either way.
std::string to_schema_derive(const EmitContext& ctx) { return ctx.settings.api ? ", ToSchema" : ""; }

// The function takes no arguments and yields the timestamp at 0 microseconds. This text is
// returned as it stands, so its braces are single, unlike those of a text given to `fmt::format`.
std::string emit_default_ts() {
    return R"rs(
fn __brintdb_default_ts() -> Timestamp {
    Timestamp::from_micros(0)
}
)rs";
}

// Lengths are checked while reading. The generic visitor collects into a `Vec`, since a `T` need
// not have a default to prefill an array with. With N = 40, a 41st element is read while 40 are
// held and fails as length 41, and an input that ends after 39 fails in `try_from` as length 39.
// The byte visitor can start from a zeroed array and reports the index at which the input ran out.
// The `Wrap` types exist because serde's `Option` and tuple calls need an element that implements
// its traits itself.
std::string emit_big_array_modules() {
    return R"rs(
/// Serde support for arrays past the library's ceiling of 32 elements. The
/// wire form is exactly that of the library's own arrays (a tuple of the
/// elements); the module exists only because that support stops at 32.
mod __brintdb_big_array {
    use serde::de::{Error as _, SeqAccess, Visitor};
    use serde::ser::SerializeTuple;
    use serde::{Deserialize, Deserializer, Serializer};

    pub fn serialize<S, T, const N: usize>(value: &[T; N], serializer: S) -> Result<S::Ok, S::Error>
    where
        S: Serializer,
        T: serde::Serialize,
    {
        let mut tup = serializer.serialize_tuple(N)?;
        for item in value.iter() {
            tup.serialize_element(item)?;
        }
        tup.end()
    }

    struct ArrayVisitor<T, const N: usize>(std::marker::PhantomData<T>);

    impl<'de, T, const N: usize> Visitor<'de> for ArrayVisitor<T, N>
    where
        T: Deserialize<'de>,
    {
        type Value = [T; N];

        fn expecting(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
            write!(f, "an array of {N} elements")
        }

        fn visit_seq<A: SeqAccess<'de>>(self, mut seq: A) -> Result<Self::Value, A::Error> {
            let mut items = Vec::with_capacity(N);
            while let Some(item) = seq.next_element::<T>()? {
                if items.len() == N {
                    return Err(A::Error::invalid_length(N + 1, &self));
                }
                items.push(item);
            }
            let got = items.len();
            <[T; N]>::try_from(items).map_err(|_| A::Error::invalid_length(got, &self))
        }
    }

    pub fn deserialize<'de, D, T, const N: usize>(deserializer: D) -> Result<[T; N], D::Error>
    where
        D: Deserializer<'de>,
        T: Deserialize<'de>,
    {
        deserializer.deserialize_tuple(N, ArrayVisitor::<T, N>(std::marker::PhantomData))
    }

    /// `#[serde(with = "__brintdb_big_array::option")]`.
    pub mod option {
        use serde::{Deserialize, Deserializer, Serializer};

        /// The carrier lets the nullable form defer to the library's own
        /// `Option` handling, which keeps `null` round-tripping as `None`.
        struct Wrap<T, const N: usize>([T; N]);

        impl<T: serde::Serialize, const N: usize> serde::Serialize for Wrap<T, N> {
            fn serialize<S: Serializer>(&self, s: S) -> Result<S::Ok, S::Error> {
                super::serialize(&self.0, s)
            }
        }

        impl<'de, T: Deserialize<'de>, const N: usize> Deserialize<'de> for Wrap<T, N> {
            fn deserialize<D: Deserializer<'de>>(d: D) -> Result<Self, D::Error> {
                super::deserialize(d).map(Wrap)
            }
        }

        pub fn serialize<S, T, const N: usize>(value: &Option<[T; N]>, serializer: S) -> Result<S::Ok, S::Error>
        where
            S: Serializer,
            T: serde::Serialize + Copy,
        {
            match value {
                Some(x) => serializer.serialize_some(&Wrap(*x)),
                None => serializer.serialize_none(),
            }
        }

        pub fn deserialize<'de, D, T, const N: usize>(deserializer: D) -> Result<Option<[T; N]>, D::Error>
        where
            D: Deserializer<'de>,
            T: Deserialize<'de>,
        {
            Ok(Option::<Wrap<T, N>>::deserialize(deserializer)?.map(|w| w.0))
        }
    }
}

/// Serde support for `bytes(N)` with N above 32 and for fixed arrays of them.
/// Separate from `__brintdb_big_array` because `[u8; N]` has no serialization
/// at that width and so cannot be that module's `T`.
mod __brintdb_big_bytes {
    use serde::de::{Error as _, SeqAccess, Visitor};
    use serde::ser::SerializeTuple;
    use serde::{Deserialize, Deserializer, Serialize, Serializer};

    pub fn serialize<S, const N: usize>(value: &[u8; N], serializer: S) -> Result<S::Ok, S::Error>
    where
        S: Serializer,
    {
        let mut tup = serializer.serialize_tuple(N)?;
        for byte in value.iter() {
            tup.serialize_element(byte)?;
        }
        tup.end()
    }

    struct BytesVisitor<const N: usize>;

    impl<'de, const N: usize> Visitor<'de> for BytesVisitor<N> {
        type Value = [u8; N];

        fn expecting(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
            write!(f, "an array of {N} bytes")
        }

        fn visit_seq<A: SeqAccess<'de>>(self, mut seq: A) -> Result<Self::Value, A::Error> {
            let mut out = [0u8; N];
            for (i, slot) in out.iter_mut().enumerate() {
                *slot = seq.next_element()?.ok_or_else(|| A::Error::invalid_length(i, &self))?;
            }
            if seq.next_element::<u8>()?.is_some() {
                return Err(A::Error::invalid_length(N + 1, &self));
            }
            Ok(out)
        }
    }

    pub fn deserialize<'de, D, const N: usize>(deserializer: D) -> Result<[u8; N], D::Error>
    where
        D: Deserializer<'de>,
    {
        deserializer.deserialize_tuple(N, BytesVisitor::<N>)
    }

    /// Gives `[u8; N]` the impls it lacks, so that the nullable and array
    /// forms compose over it.
    struct Wrap<const N: usize>([u8; N]);

    impl<const N: usize> Serialize for Wrap<N> {
        fn serialize<S: Serializer>(&self, s: S) -> Result<S::Ok, S::Error> {
            serialize(&self.0, s)
        }
    }

    impl<'de, const N: usize> Deserialize<'de> for Wrap<N> {
        fn deserialize<D: Deserializer<'de>>(d: D) -> Result<Self, D::Error> {
            deserialize(d).map(Wrap)
        }
    }

    /// `#[serde(with = "__brintdb_big_bytes::option")]`.
    pub mod option {
        use serde::{Deserialize, Deserializer, Serializer};

        pub fn serialize<S, const N: usize>(value: &Option<[u8; N]>, serializer: S) -> Result<S::Ok, S::Error>
        where
            S: Serializer,
        {
            match value {
                Some(x) => serializer.serialize_some(&super::Wrap(*x)),
                None => serializer.serialize_none(),
            }
        }

        pub fn deserialize<'de, D, const N: usize>(deserializer: D) -> Result<Option<[u8; N]>, D::Error>
        where
            D: Deserializer<'de>,
        {
            Ok(Option::<super::Wrap<N>>::deserialize(deserializer)?.map(|w| w.0))
        }
    }

    /// `#[serde(with = "__brintdb_big_bytes::array")]`. The outer array is
    /// fine at any M; its element is what the library cannot describe.
    pub mod array {
        use serde::de::{Error as _, SeqAccess, Visitor};
        use serde::ser::SerializeTuple;
        use serde::{Deserializer, Serializer};

        pub fn serialize<S, const N: usize, const M: usize>(value: &[[u8; N]; M], serializer: S) -> Result<S::Ok, S::Error>
        where
            S: Serializer,
        {
            let mut tup = serializer.serialize_tuple(M)?;
            for inner in value.iter() {
                tup.serialize_element(&super::Wrap(*inner))?;
            }
            tup.end()
        }

        struct OuterVisitor<const N: usize, const M: usize>;

        impl<'de, const N: usize, const M: usize> Visitor<'de> for OuterVisitor<N, M> {
            type Value = [[u8; N]; M];

            fn expecting(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
                write!(f, "an array of {M} arrays of {N} bytes")
            }

            fn visit_seq<A: SeqAccess<'de>>(self, mut seq: A) -> Result<Self::Value, A::Error> {
                let mut out = [[0u8; N]; M];
                for (i, slot) in out.iter_mut().enumerate() {
                    let wrapped: super::Wrap<N> = seq.next_element()?.ok_or_else(|| A::Error::invalid_length(i, &self))?;
                    *slot = wrapped.0;
                }
                Ok(out)
            }
        }

        pub fn deserialize<'de, D, const N: usize, const M: usize>(deserializer: D) -> Result<[[u8; N]; M], D::Error>
        where
            D: Deserializer<'de>,
        {
            deserializer.deserialize_tuple(M, OuterVisitor::<N, M>)
        }
    }
}
)rs";
}

// The mask is the sign bit alone for a positive value and all ones for a negative one, because the
// signed shift copies the sign into every bit. So 1.0 (0x3FF0000000000000) becomes
// 0xBFF0000000000000, 0.0 becomes 0x8000000000000000 and -1.0 (0xBFF0000000000000) becomes
// 0x400FFFFFFFFFFFFF, which sort correctly as unsigned numbers. The folding has to come before
// `to_bits`: otherwise -0.0 would get 0x7FFFFFFFFFFFFFFF, a different key from 0.0, and a NaN with
// its sign bit set would sort below -Inf.
std::string emit_f64_key_fn() {
    return R"rs(
/// Total-order `u64` key for an `f64` index value: orders
/// `-Inf < negatives < ±0 < positives < +Inf < NaN`, and gives each
/// non-finite a distinct key.  `-0.0` folds to `0.0` and every NaN
/// folds to one bit pattern, so equal values key equal.
fn __brintdb_f64_key(__v: f64) -> u64 {
    let __v = if __v == 0.0 { 0.0 } else if __v.is_nan() { f64::NAN } else { __v };
    let __bits = __v.to_bits();
    let __mask = ((__bits as i64 >> 63) as u64) | 0x8000_0000_0000_0000;
    __bits ^ __mask
}
)rs";
}

// The emitted test is a list of what is allowed, so a character not named in it is refused.
// Refusing `%` matters because an id such as `a%2Fb`, put in a path unencoded, would be decoded as
// `a/b`. It judges one character, so a caller applies it to each character of an id.
std::string emit_identity_char_ok_fn() {
    return R"rs(
/// Whether a character may stand unencoded in a URL path segment: the
/// `pchar` of RFC 3986 without its percent-encoded form (`unreserved`,
/// `sub-delims`, `:` and `@`). Rejected are `/ ? # [ ] %`, the space, every
/// control character and every non-ASCII character.
#[inline]
fn __brintdb_identity_char_ok(__c: char) -> bool {
    __c.is_ascii_alphanumeric()
        || matches!(__c, '-' | '.' | '_' | '~' | '!' | '$' | '&' | '\'' | '(' | ')' | '*' | '+' | ',' | ';' | '=' | ':' | '@')
}
)rs";
}

// The two checks are imported privately under `__brintdb_` names, while the error types are
// re-exported with `pub use`, so that users of the generated file can name them. The file can hold
// this text only once, since a second import of the same names would not compile.
std::string emit_validation_error() {
    return R"rs(
/// The checks of a timestamp's range and of a bounded string's slot.
use brintdb_txn::checks::{fits_slot as __brintdb_fits_slot, timestamp_in_range as __brintdb_timestamp_in_range};

/// The errors of writes and transactions, shared by every surface.
pub use brintdb_txn::{ApplyError, TxError, ValidationError};
)rs";
}

// Fields are written in declaration order and `#[repr(C)]` keeps that order in memory, so
// reordering them in the schema changes the struct's layout. `Eq` and `Hash` are not derived, as a
// floating-point field could not support them.
std::string emit_struct_type(const EmitContext& ctx, const parser::ast::StructDef& def) {
    const auto fields = [&](Printer& p) {
        for (const auto& field : def.fields) p.emit("$decl$,\n", {{"decl", emit_struct_field_decl(ctx, field)}});
    };
    // `fields` goes in as a function that writes to the printer, not as finished text. It refers
    // to `ctx` and `def` by reference, so it has to run within this call.
    return fill(R"rs(
/// $Name$ embedded struct.
#[repr(C)]
#[derive(Debug, Clone, PartialEq, Serialize, Deserialize$schema$)]
pub struct $Name$ {
    $fields$
}
)rs",
                {{"Name", def.name}, {"schema", to_schema_derive(ctx)}, {"fields", fields}});
}

// The variant's position is its stored byte, so 256 variants use 0 to 255 and a 257th would need
// `256u8`, which is no valid Rust literal. The count is therefore checked before any text is made.
// Adding a variant at the end keeps old data readable; with A, B, C stored as 0, 1, 2, inserting X
// after A would make a stored 1 decode as X. The derived `Ord` follows the same order.
std::expected<std::string, CodegenError> emit_enum_type(const EmitContext& ctx, const parser::ast::EnumDef& def) {
    if (def.variants.size() > 256) {
        return std::unexpected(CodegenError::invalid_schema(fmt::format(
            "enum '{}' has {} variants; a maximum of 256 is supported (the stored discriminant is a single byte)",
            def.name, def.variants.size())));
    }
    // One line per variant, in declaration order (the order is the stored byte).
    const auto each_variant = [&](auto arm) {
        // `arm` is captured by value because the returned function runs later, inside `fill`, when
        // the parameter of `each_variant` is already gone. `def` outlives that call and can be
        // held by reference.
        return [&def, arm](Printer& p) {
            for (std::size_t i = 0; i < def.variants.size(); ++i) arm(p, def.variants[i], std::to_string(i));
        };
    };
    // The four lists walk the same variants, so the matches on `self` cover the whole enum. The
    // match on a byte needs its `other` arm to be exhaustive: with three variants, bytes 3 to 255
    // end there.
    return fill(R"rs(
/// $Name$ enum.
#[derive(Debug, Clone, Copy, PartialEq, Eq, Hash, PartialOrd, Ord, Serialize, Deserialize$schema$)]
pub enum $Name$ {
    $variants$
}

impl $Name$ {
    /// The variant's one-byte stored discriminant, in declaration order.
    fn __to_u8(&self) -> u8 {
        match self {
            $to_u8$
        }
    }

    /// The variant's name, identical to what the serialization derive writes,
    /// so that index keys and the REST, TypeScript and JSON forms cannot drift apart.
    fn __as_str(&self) -> &'static str {
        match self {
            $as_str$
        }
    }

    /// Decodes a stored byte; an out-of-range byte (a corrupt column, or
    /// schema skew between server and replica) panics.
    #[inline]
    fn __from_u8(__b: u8) -> $Name$ {
        match __b {
            $from_u8$
            other => panic!("invalid {} discriminant byte {} (out of range)", $name_lit$, other),
        }
    }
}
)rs",
                {{"Name", def.name},
                 {"schema", to_schema_derive(ctx)},
                 {"variants", each_variant([](Printer& p, const std::string& v, const std::string&) {
                      // The name is written unchanged and no serde rename is applied, which is
                      // what keeps the derived wire name equal to the one `__as_str` returns.
                      p.emit("$V$,\n", {{"V", v}});
                  })},
                 {"to_u8", each_variant([&](Printer& p, const std::string& v, const std::string& i) {
                      // The index and the suffix join into one literal, as in `Color::Red => 0u8,`
                      // for the first variant.
                      p.emit("$Name$::$V$ => $i$u8,\n", {{"Name", def.name}, {"V", v}, {"i", i}});
                  })},
                 {"as_str", each_variant([&](Printer& p, const std::string& v, const std::string&) {
                      // The name appears twice, as a Rust path and as a string literal, as in
                      // `Color::Red => "Red",`.
                      p.emit("$Name$::$V$ => $lit$,\n",
                             {{"Name", def.name}, {"V", v}, {"lit", rust_string_literal(v)}});
                  })},
                 {"from_u8", each_variant([&](Printer& p, const std::string& v, const std::string& i) {
                      // This is the inverse of the `to_u8` arms and takes the same index, so a
                      // byte written by one decodes to the same variant in the other.
                      p.emit("$i$u8 => $Name$::$V$,\n", {{"i", i}, {"Name", def.name}, {"V", v}});
                  })},
                 {"name_lit", rust_string_literal(def.name)}});
}

// The record's field is named after the model in snake case, and with no serde rename that name is
// also the key in the serialized event. Renaming a model therefore changes the event's wire form
// as well as its type name.
std::string emit_change_events(const EmitContext& ctx, const Model& model) {
    return fill(R"rs(
/// A `$Model$` was inserted.
#[derive(Debug, Clone, Serialize, Deserialize$schema$)]
pub struct $Model$Inserted {
    pub $snake$: $Model$,
}

/// A `$Model$` was updated; carries the new version.
#[derive(Debug, Clone, Serialize, Deserialize$schema$)]
pub struct $Model$Updated {
    pub $snake$: $Model$,
}

/// A `$Model$` was deleted; carries the record as it was before deletion.
#[derive(Debug, Clone, Serialize, Deserialize$schema$)]
pub struct $Model$Deleted {
    pub $snake$: $Model$,
}
)rs",
                {{"Model", model.name}, {"snake", to_snake_case(model.name)}, {"schema", to_schema_derive(ctx)}});
}

// The `#[schema]` attribute is understood only where `ToSchema` is derived, so it is built under
// the same `api` setting; without that derive the generated enum would not compile. It stays empty
// when the model has no identity field or the identity's type needs no public override.
std::string emit_live_delta(const EmitContext& ctx, const Model& model) {
    const Schema& schema = ctx.schema;
    std::string id_attr;
    if (const Field* identity = model.identity_field(); identity && ctx.settings.api) {
        if (auto public_type = public_type_override(schema, identity->field_type, true))
            id_attr = "#[schema(value_type = " + *public_type + ")]";
    }
    // The serde tag puts the lowercased variant name beside the variant's own fields, as in
    // `{"kind":"added","row":{...}}`, or `"kind":"removed"` with just an `id`. Serde does not
    // accept tuple variants in this form, so a new variant needs named fields too.
    return fill(R"rs(
/// Live-query result-set delta of `$Model$`: membership changes of a
/// generated closed-set query, removals included.
#[derive(Debug, Clone, Serialize, Deserialize$schema$)]
#[serde(tag = "kind", rename_all = "lowercase")]
pub enum $Model$LiveDelta {
    /// The full matching set at subscription time.
    Init { rows: Vec<$Model$> },
    /// A record newly entered the matching set.
    Added { row: $Model$ },
    /// A record already in the set changed.
    Updated { row: $Model$ },
    /// An id left the matching set (deleted, or no longer matches).
    Removed {
        $id_attr$
        id: $Id$,
    },
}
)rs",
                {{"Model", model.name},
                 {"schema", to_schema_derive(ctx)},
                 {"id_attr", id_attr},
                 {"Id", identity_type(schema, model)}});
}

}  // namespace brintdb::codegen::rust
