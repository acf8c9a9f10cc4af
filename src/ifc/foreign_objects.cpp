/*
 * Picks out the instances of entities unknown to the model's schema that a quantity set is related
 * to, and sorts them by whether their leading attributes can be read as an object's. The search
 * starts at the unknown instance, goes to the relations that refer to it and from there to the
 * name of the set, with the object lists of relations already read kept in one map for the whole
 * run. The readable ones can then be merged into a list of ordinary objects without disturbing
 * file order, and the element test falls back on the other schemas' tables for such entities.
 */
#include "ifc/foreign_objects.h"

#include <algorithm>
#include <unordered_map>

#include "ifc/error_checker.h"
#include "ifc/ifc_values.h"
#include "ifc/schema/schema_tables.h"

namespace velmora::ifc {

namespace {

constexpr std::size_t REL_DEFINES_RELATED = 4;  // RelatedObjects

// Whether the leading attributes are an IfcObject's: a GlobalId text, the owner history unset
// or a reference, and Name, Description and ObjectType unset or texts.
bool reads_as_object(const Model& model, EntityId id) {
  std::vector<StepValue> head;
  try {
    head = model.attributes(id, OBJECT_OBJECT_TYPE + 1);
  } catch (const StepError&) {
    // An instance whose attributes cannot be read goes to the unreadable list; the search itself
    // carries on.
    return false;
  }
  // A shorter instance would put the fixed positions read below past the end of the list.
  if (head.size() < OBJECT_OBJECT_TYPE + 1) return false;
  auto text_or_unset = [](const StepValue& v) { return v.is_null() || v.kind == StepValue::Kind::String; };
  return head[ROOT_GLOBAL_ID].kind == StepValue::Kind::String &&
         (head[1].is_null() || head[1].kind == StepValue::Kind::Ref) && text_or_unset(head[ROOT_NAME]) &&
         text_or_unset(head[3]) && text_or_unset(head[OBJECT_OBJECT_TYPE]);
}

// The related objects of each relation of a quantity set, sorted; none for other relations.
// Read once per relation: one relation may name many objects.
using RelatedObjects = std::unordered_map<EntityId, std::vector<EntityId>>;

const std::vector<EntityId>& quantity_set_objects(const Model& model, EntityId rel, RelatedObjects& known) {
  // The entry is made before anything is checked, so a relation rejected below stays in the map
  // with an empty list and is not read a second time.
  auto [it, fresh] = known.try_emplace(rel);
  if (!fresh) return it->second;
  const std::vector<StepValue> values = model.attributes(rel, REL_DEFINES_DEFINITION + 1);
  const StepValue& definition = attribute_at(values, REL_DEFINES_DEFINITION);
  if (definition.kind != StepValue::Kind::Ref || !model.contains(definition.ref)) return it->second;
  const std::optional<std::string> name = text_attribute(model, definition.ref, ROOT_NAME);
  if (!name || !starts_with_quantity_prefix(*name)) return it->second;
  const StepValue& related = attribute_at(values, REL_DEFINES_RELATED);
  if (related.kind != StepValue::Kind::List) return it->second;
  for (const StepValue& v : related.items)
    if (v.kind == StepValue::Kind::Ref) it->second.push_back(v.ref);
  // has_quantity_set looks ids up with a binary search, which needs them sorted by id.
  std::sort(it->second.begin(), it->second.end());
  return it->second;
}

bool has_quantity_set(const Model& model, EntityId id, RelatedObjects& known) {
  for (EntityId rel : model.relation_view(id)) {
    if (!model.is_a(rel, "IfcRelDefinesByProperties")) continue;
    const std::vector<EntityId>& objects = quantity_set_objects(model, rel, known);
    // A relation can refer to the instance without naming it among its related objects, so the
    // reference alone is not enough.
    if (std::binary_search(objects.begin(), objects.end(), id)) return true;
  }
  return false;
}

}  // namespace

ForeignObjects foreign_objects(const Model& model, const std::string& file_name) {
  ForeignObjects found;
  RelatedObjects known;
  for (EntityId id : model.instances_of_unknown_entities()) {
    // Unknown instances without a quantity set are left out of both lists.
    if (!has_quantity_set(model, id, known)) continue;
    if (reads_as_object(model, id))
      found.objects.push_back(id);
    else
      found.unreadable.push_back({file_name, id, std::string(model.entity_name(id))});
  }
  return found;
}

// Both lists must already be in file order, since they are merged and not sorted: objects at
// positions 10 and 40 with a foreign one at 20 come out as 10, 20, 40.
std::vector<EntityId> with_foreign_objects(const Model& model, std::vector<EntityId> objects,
                                           const std::vector<EntityId>& foreign) {
  if (foreign.empty()) return objects;
  const std::size_t known = objects.size();
  objects.insert(objects.end(), foreign.begin(), foreign.end());
  std::inplace_merge(objects.begin(), objects.begin() + static_cast<std::ptrdiff_t>(known), objects.end(),
                     [&](EntityId a, EntityId b) { return model.file_position(a) < model.file_position(b); });
  return objects;
}

bool is_element(const Model& model, EntityId id) {
  if (model.is_a(id, "IfcElement")) return true;
  if (model.is_a(id, "IfcRoot")) return false;  // known to the schema, and no element
  const std::string_view entity = model.entity_name(id);
  // One table in which the entity is a subtype of IfcElement is enough; a table without the entity
  // is passed over.
  for (const schema::SchemaTable* table : {&schema::IFC2X3_TABLE, &schema::IFC4_TABLE, &schema::IFC4X3_ADD2_TABLE}) {
    const int index = schema::find_entity(*table, entity);
    if (index >= 0 && schema::is_subtype_of(*table, index, schema::find_entity(*table, "IfcElement"))) return true;
  }
  return false;
}

std::string instance_text(const UnreadableObject& object) {
  return "#" + std::to_string(object.instance) + " " + object.entity;
}

}  // namespace velmora::ifc
