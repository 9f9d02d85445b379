#pragma once
// Argument records: a record declares its name and fields once, and reads from a JSON object with those field
// names or from a JSON array of the field values in declaration order.
//
//   struct HitRegion { double left, top, right, bottom; };
//   template <>
//   struct json::RecordSchema<HitRegion> {
//     static constexpr std::string_view name = "HitRegion";
//     static constexpr auto fields = std::tuple{json::record_field("left", &HitRegion::left), ...};
//   };
//
// A field of type std::optional<T> may be absent or null; every other field is required. Mismatch texts:
// "invalid type: string \"x\", expected struct HitRegion" for a value that is neither object nor array,
// "invalid length 1, expected struct HitRegion with 4 elements" for a short array (" element" for one field),
// "invalid length 5, expected fewer elements in array" for a long one, and the field reader's text otherwise.

#include <fmt/format.h>

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json.h"

namespace tovanta::json {

template <class Record, class Field>
struct RecordField {
  std::string_view name;
  Field Record::*member;
};

template <class Record, class Field>
constexpr RecordField<Record, Field> record_field(std::string_view name, Field Record::*member) {
  return {name, member};
}

template <class T>
struct RecordSchema;  // specialised for each record

template <class T>
concept Record = requires {
  { RecordSchema<T>::name } -> std::convertible_to<std::string_view>;
  std::tuple_size<std::remove_cvref_t<decltype(RecordSchema<T>::fields)>>::value;
};

namespace detail {

template <class T>
struct is_optional_field : std::false_type {};
template <class T>
struct is_optional_field<std::optional<T>> : std::true_type {};

template <class Record, class Field>
bool read_object_field(const Json& object, const RecordField<Record, Field>& field, Record& record,
                       std::string& error) {
  if constexpr (is_optional_field<Field>::value) {
    auto value = optional_field<typename Field::value_type>(object, field.name);
    if (!value) return error = std::move(value.error()), false;
    record.*field.member = std::move(*value);
  } else {
    auto value = json::field<Field>(object, field.name);
    if (!value) return error = std::move(value.error()), false;
    record.*field.member = std::move(*value);
  }
  return true;
}

template <class Record, class Field>
bool read_array_element(const Json& array, std::size_t index, const RecordField<Record, Field>& field, Record& record,
                        std::string& error) {
  using Schema = RecordSchema<Record>;
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(Schema::fields)>>;
  if (index >= array.size()) {
    error = fmt::format("invalid length {}, expected struct {} with {} element{}", array.size(), Schema::name, count,
                        count == 1 ? "" : "s");
    return false;
  }
  auto value = read<Field>(array[index]);
  if (!value) return error = std::move(value.error()), false;
  record.*field.member = std::move(*value);
  return true;
}

}  // namespace detail

template <Record T>
struct Reader<T> {
  static Result<T> read(const Json& v) {
    using Schema = RecordSchema<T>;
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(Schema::fields)>>;
    T record{};
    std::string error;
    if (v.is_object()) {
      const bool ok =
          std::apply([&](const auto&... field) { return (detail::read_object_field(v, field, record, error) && ...); },
                     Schema::fields);
      if (!ok) return fail(std::move(error));
      return record;
    }
    if (v.is_array()) {
      const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (detail::read_array_element(v, I, std::get<I>(Schema::fields), record, error) && ...);
      }
      (std::make_index_sequence<count>{});
      if (!ok) return fail(std::move(error));
      if (v.size() > count) return fail(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
      return record;
    }
    return fail(invalid_type(v, fmt::format("struct {}", Schema::name)));
  }
};

}  // namespace tovanta::json
