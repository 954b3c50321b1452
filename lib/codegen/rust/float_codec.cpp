/*
 * Picks the serde module path for a field whose type holds floats and supplies the Rust source of
 * the module behind those paths. float_codec_module maps a declared type to its path,
 * needs_float_codec puts the same question to model and struct fields until one answers with a
 * path, and emit_float_codec_module returns the module text. They share no state, but the path
 * strings and the `mod` names inside that text form one contract: renaming either side alone
 * leaves generated attributes that name nothing.
 */
#include <codegen/rust/float_codec.hpp>

namespace brintdb::codegen::rust {

// The declared type is matched by shape alone, without resolving names through the schema. A field
// that embeds a struct therefore gets no path here, and the floats inside that struct are matched
// on the struct's own fields.
std::optional<std::string> float_codec_module(const FieldType& type) {
    if (type.is<FieldType::F64>()) return "__brintdb_f64";
    if (const auto* a = type.get<FieldType::FixedArray>()) {
        // Only a direct `f64` element qualifies. An array of nullable floats ends at the nullopt
        // below, because the `array` module converts plain `[f64; N]` values and could not hold a
        // missing element.
        if (a->element->is<FieldType::F64>()) return "__brintdb_f64::array";
        return std::nullopt;
    }
    if (const auto* n = type.get<FieldType::Nullable>()) {
        if (n->inner->is<FieldType::F64>()) return "__brintdb_f64::option";
        // The recursion recognises a nullable array by its inner path. `[f64; 3]?` yields
        // `__brintdb_f64::array` for the inner type and so becomes `array_option`, while `[u32;
        // 3]?` yields nothing, which compares unequal and falls through to nullopt.
        if (float_codec_module(*n->inner) == "__brintdb_f64::array") return "__brintdb_f64::array_option";
    }
    return std::nullopt;
}

// Stops at the first field that needs the codec, so an empty schema or one without matching fields
// answers false.
bool needs_float_codec(const Schema& schema) {
    for (const auto& model : schema.models)
        for (const auto& field : model.fields)
            if (float_codec_module(field.field_type)) return true;
    // Structs are searched separately from models, because a float may occur only inside an
    // embedded struct.
    for (const auto& def : schema.structs)
        for (const auto& field : def.fields)
            if (float_codec_module(field.field_type)) return true;
    return false;
}

// The text is constant and takes no schema input; one copy serves all four shapes, with `N` left
// generic.
std::string emit_float_codec_module() {
    // `[1.5, NaN]` is written as `[1.5,"NaN"]` and read back through `deserialize_any`, which lets
    // the input decide between number and string. The NaN arm has to precede the sign test, since
    // NaN compares false with zero and would otherwise be written as "-inf". The integer visitors
    // accept a whole number such as `1`, which JSON readers deliver as an integer. An array is
    // read into a Vec first, so three items for `N` = 2 give a length error naming both counts.
    return R"rs(
/// Serde support for `f64` values that JSON numbers cannot hold. A finite
/// value is written as a number, exactly as the library writes it; NaN and
/// the infinities are the strings "NaN", "inf" and "-inf" (the library would
/// write `null` and refuse to read it back). Records cross the model logs,
/// the concurrent transaction buffer and the change feed as JSON, so every
/// value has to read back as written.
mod __brintdb_f64 {
    use serde::de::{Error as _, Unexpected, Visitor};
    use serde::ser::SerializeTuple;
    use serde::{Deserialize, Deserializer, Serialize, Serializer};

    #[derive(Clone, Copy)]
    struct F(f64);

    impl Serialize for F {
        fn serialize<S: Serializer>(&self, s: S) -> Result<S::Ok, S::Error> {
            match self.0 {
                v if v.is_finite() => s.serialize_f64(v),
                v if v.is_nan() => s.serialize_str("NaN"),
                v if v > 0.0 => s.serialize_str("inf"),
                _ => s.serialize_str("-inf"),
            }
        }
    }

    struct FVisitor;

    impl<'de> Visitor<'de> for FVisitor {
        type Value = F;

        fn expecting(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
            f.write_str("a number, or \"NaN\", \"inf\" or \"-inf\"")
        }

        fn visit_f64<E>(self, v: f64) -> Result<F, E> {
            Ok(F(v))
        }

        fn visit_i64<E>(self, v: i64) -> Result<F, E> {
            Ok(F(v as f64))
        }

        fn visit_u64<E>(self, v: u64) -> Result<F, E> {
            Ok(F(v as f64))
        }

        fn visit_str<E: serde::de::Error>(self, v: &str) -> Result<F, E> {
            match v {
                "NaN" => Ok(F(f64::NAN)),
                "inf" => Ok(F(f64::INFINITY)),
                "-inf" => Ok(F(f64::NEG_INFINITY)),
                _ => Err(E::invalid_value(Unexpected::Str(v), &self)),
            }
        }
    }

    impl<'de> Deserialize<'de> for F {
        fn deserialize<D: Deserializer<'de>>(d: D) -> Result<Self, D::Error> {
            d.deserialize_any(FVisitor)
        }
    }

    pub fn serialize<S: Serializer>(value: &f64, s: S) -> Result<S::Ok, S::Error> {
        F(*value).serialize(s)
    }

    pub fn deserialize<'de, D: Deserializer<'de>>(d: D) -> Result<f64, D::Error> {
        F::deserialize(d).map(|f| f.0)
    }

    /// `#[serde(with = "__brintdb_f64::option")]`.
    pub mod option {
        use serde::{Deserialize, Deserializer, Serialize, Serializer};

        pub fn serialize<S: Serializer>(value: &Option<f64>, s: S) -> Result<S::Ok, S::Error> {
            value.map(super::F).serialize(s)
        }

        pub fn deserialize<'de, D: Deserializer<'de>>(d: D) -> Result<Option<f64>, D::Error> {
            Option::<super::F>::deserialize(d).map(|v| v.map(|f| f.0))
        }
    }

    /// The array's wire form is the library's own: a tuple of its elements.
    struct Array<const N: usize>([f64; N]);

    impl<const N: usize> Serialize for Array<N> {
        fn serialize<S: Serializer>(&self, s: S) -> Result<S::Ok, S::Error> {
            let mut tup = s.serialize_tuple(N)?;
            for item in self.0.iter() {
                tup.serialize_element(&F(*item))?;
            }
            tup.end()
        }
    }

    impl<'de, const N: usize> Deserialize<'de> for Array<N> {
        fn deserialize<D: Deserializer<'de>>(d: D) -> Result<Self, D::Error> {
            let items: Vec<F> = Vec::deserialize(d)?;
            let got = items.len();
            let values: Vec<f64> = items.into_iter().map(|f| f.0).collect();
            <[f64; N]>::try_from(values)
                .map(Array)
                .map_err(|_| D::Error::invalid_length(got, &format!("an array of {N} elements").as_str()))
        }
    }

    /// `#[serde(with = "__brintdb_f64::array")]`.
    pub mod array {
        use serde::{Deserialize, Deserializer, Serialize, Serializer};

        pub fn serialize<S: Serializer, const N: usize>(value: &[f64; N], s: S) -> Result<S::Ok, S::Error> {
            super::Array(*value).serialize(s)
        }

        pub fn deserialize<'de, D: Deserializer<'de>, const N: usize>(d: D) -> Result<[f64; N], D::Error> {
            super::Array::<N>::deserialize(d).map(|a| a.0)
        }
    }

    /// `#[serde(with = "__brintdb_f64::array_option")]`.
    pub mod array_option {
        use serde::{Deserialize, Deserializer, Serialize, Serializer};

        pub fn serialize<S: Serializer, const N: usize>(value: &Option<[f64; N]>, s: S) -> Result<S::Ok, S::Error> {
            value.map(super::Array).serialize(s)
        }

        pub fn deserialize<'de, D: Deserializer<'de>, const N: usize>(d: D) -> Result<Option<[f64; N]>, D::Error> {
            Option::<super::Array<N>>::deserialize(d).map(|v| v.map(|a| a.0))
        }
    }
}
)rs";
}

}  // namespace brintdb::codegen::rust
