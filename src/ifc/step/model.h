#pragma once
// An IFC model read from a STEP physical file (ISO 10303-21). The file is indexed once
// (id, entity type, byte range); attributes are parsed when asked. Instances are named by
// their file id (#id). Changes are kept in memory; the file on disk is never written.
//
// Reading rules:
// - Schemas with entity tables: IFC2X3, IFC4, IFC4X3_ADD2. Known without tables (the model
//   opens, has_entity_tables() is false): IFC4X1, IFC4X2, IFC4X3, IFC4X3_TC1, IFC4X3_ADD1,
//   IFC4X3_RC1 to RC4. Such a model answers by the entity names as written: instances_of and
//   is_a match the written name (any case, no subtypes), entity_name is the written upper-case
//   name, attributes are read by position only (by name throws std::out_of_range).
// - Any other FILE_SCHEMA, a missing one, duplicate instance ids, unbalanced parentheses,
//   unterminated strings or comments, or nesting deeper than 64: StepError when opening.
// - An entity name the schema does not know is kept as an instance of an unknown type (as
//   for a schema without tables). A complex instance (#1=(A(..)B(..))) has no attributes.
// - A malformed attribute value throws MalformedValueError (a StepError) when that instance's
//   attributes are read.
// - Calls taking an id throw std::out_of_range for an id that is not in the file (contains()
//   tells). A reference to a missing id is kept in the value and left out of inverses.
// - A schema attribute that the file's instance leaves out (too few values) reads as unset.
// - Reading (every const call) may go on in several threads at once; set_attribute needs the
//   model to itself. Entity-name lookups and inverse references are filled in on first use.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {
class RunProgress;
}

namespace velmora::ifc {

using EntityId = std::uint64_t;

struct StepValue {
  enum class Kind : std::uint8_t { Null, Derived, Integer, Real, String, Enum, Binary, Ref, List, Typed };
  Kind kind = Kind::Null;
  long long integer = 0;
  double real = 0.0;
  EntityId ref = 0;              // Ref: the referenced instance's id
  std::string text;              // String: decoded UTF-8; Enum: without dots; Binary: hex digits;
                                 // Typed: the type name in upper case as written (IFCLABEL)
  std::vector<StepValue> items;  // List: the items; Typed: exactly one item, the wrapped value

  bool is_null() const { return kind == Kind::Null; }
  static StepValue null() { return {}; }
  static StepValue string(std::string s) { StepValue v; v.kind = Kind::String; v.text = std::move(s); return v; }
  static StepValue typed(std::string type, StepValue inner) {
    StepValue v; v.kind = Kind::Typed; v.text = std::move(type); v.items.push_back(std::move(inner)); return v;
  }
  bool operator==(const StepValue&) const = default;
};

// Thrown when a file cannot be read as a STEP exchange file (or has no usable FILE_SCHEMA).
struct StepError : std::runtime_error { using std::runtime_error::runtime_error; };

// Thrown when an attribute value of an instance is malformed: the instance and its attribute
// list as the file writes it, parentheses included (empty for a complex instance).
struct MalformedValueError : StepError {
  MalformedValueError(EntityId instance, std::string written, const std::string& what)
      : StepError("#" + std::to_string(instance) + ": " + what), instance(instance), written(std::move(written)) {}
  EntityId instance;
  std::string written;
};

// Told, while a file is indexed, of every instance of chosen entities with its attribute list
// as written (as written_attributes gives it), in file order: work over those instances then
// needs no second read of the file. A schema without tables matches entities by name as
// written, as instances_of does.
class IndexObserver {
 public:
  virtual ~IndexObserver() = default;
  // The entities (subtypes included) whose instances it is told of; an entity's place in the
  // list is the kind given with its instances.
  virtual std::vector<std::string> entities() const = 0;
  virtual void instance(std::size_t kind, EntityId id, std::string_view written) = 0;
};

class Model {
 public:
  virtual ~Model() = default;

  // Opens and indexes a file. Throws StepError when it is not a readable exchange file or
  // its schema is not one the reader knows. The progress, when given, counts the bytes
  // indexed and may stop the indexing with RunCancelled.
  // The observer, when given, is told of the instances it asks for while the file is indexed.
  static std::unique_ptr<Model> open(const std::filesystem::path& path, RunProgress* progress = nullptr,
                                     IndexObserver* observer = nullptr);
  // Same, from bytes in memory (tests, fuzzing).
  static std::unique_ptr<Model> from_bytes(std::string bytes, RunProgress* progress = nullptr,
                                           IndexObserver* observer = nullptr);

  // Gives the file pages read so far back to the system (a mapped file); they are read again
  // when needed. A long pass over a large model calls it now and then to stay small.
  virtual void release_pages() const {}

  // The FILE_SCHEMA identifier as written (IFC2X3, IFC4, IFC4X3_ADD2, IFC4X1, ...).
  virtual const std::string& schema_identifier() const = 0;
  // Whether the reader has entity tables for the schema (IFC2X3, IFC4, IFC4X3_ADD2).
  virtual bool has_entity_tables() const = 0;

  // Instances of the entity (name as the schema spells it, any case), in file order.
  virtual std::vector<EntityId> instances_of(std::string_view entity, bool include_subtypes = true) const = 0;
  virtual bool contains(EntityId id) const = 0;
  // Instances of entities the schema's tables do not have (complex instances aside), in file
  // order; none for a schema without tables.
  virtual std::vector<EntityId> instances_of_unknown_entities() const = 0;
  // The instance's place among the file's instances, 0 for the first: the order of the file.
  virtual std::size_t file_position(EntityId id) const = 0;
  // Entity name as the schema spells it (IfcWall).
  virtual std::string_view entity_name(EntityId id) const = 0;
  // The instance is of the entity or of one of its subtypes.
  virtual bool is_a(EntityId id, std::string_view entity) const = 0;
  // Every instance that refers to this one through any attribute (nested lists included),
  // in file order, each once. Computed for the whole model on first use. The reference stays
  // valid until set_attribute adds or removes a reference somewhere.
  virtual const std::vector<EntityId>& inverse_references(EntityId id) const = 0;
  // The same references without a list kept per instance: a view into the model's index,
  // valid as long as the reference from inverse_references would be.
  virtual std::span<const EntityId> inverse_view(EntityId id) const;
  // The relationships among those references (instances of IfcRelationship or a subtype),
  // in file order, each once; for a schema without tables, every referring instance as
  // inverse_view gives them. Worked out on first use from the relationship instances alone,
  // a small part of the file. Valid as long as inverse_view's would be.
  virtual std::span<const EntityId> relation_view(EntityId id) const = 0;

  // Attribute values; a name the entity does not have throws std::out_of_range.
  virtual StepValue attribute(EntityId id, std::size_t index) const = 0;
  virtual StepValue attribute(EntityId id, std::string_view name) const = 0;
  virtual std::size_t attribute_count(EntityId id) const = 0;
  // The first `count` attribute values from one parse, each as attribute(id, k) gives it;
  // fewer when fewer are written (or changed). Reading several attributes of one instance
  // this way skips and decodes each value once.
  virtual std::vector<StepValue> attributes(EntityId id, std::size_t count) const;
  // The attribute list as the file writes it, parentheses included, while no attribute of the
  // instance is changed in memory; nothing otherwise and for a complex instance. Two instances
  // with the same text have the same attribute values. The view lives as long as the model.
  virtual std::optional<std::string_view> written_attributes(EntityId id) const;
  virtual void set_attribute(EntityId id, std::size_t index, StepValue value) = 0;
  virtual void set_attribute(EntityId id, std::string_view name, StepValue value) = 0;

  // "#id=ENTITY(attributes)" in a stable rendering (changed values included): the entity
  // name as the schema spells it, values re-rendered (strings with \X2\ escapes, reals with
  // a point: 12., 1.E-05), no blanks and no final ';'.
  virtual std::string exchange_text(EntityId id) const = 0;
  virtual std::size_t instance_count() const = 0;
};

}  // namespace velmora::ifc
