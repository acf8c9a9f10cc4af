#pragma once
// Objects of entities the model's schema does not know. Exporters write entities of other
// versions of the schema (IFCBEAMSTANDARDCASE in an IFC4X3_ADD2 file); the reader keeps such
// instances without a type, so a walk over IfcObject never meets them. An instance that the
// relation of a quantity set names among its related objects is an object all the same.
#include <string>
#include <string_view>
#include <vector>

#include "ifc/step/model.h"

namespace velmora::ifc {

// An instance a quantity set is related to that cannot be read as an object.
struct UnreadableObject {
  std::string file_name;
  EntityId instance = 0;
  std::string entity;  // as written
};

struct ForeignObjects {
  // Readable as objects (GlobalId, OwnerHistory, Name, Description, ObjectType lead their
  // attributes), in file order.
  std::vector<EntityId> objects;
  // The others, in file order.
  std::vector<UnreadableObject> unreadable;
};

// The instances of unknown entities that an IfcRelDefinesByProperties (or a subtype) names
// among its RelatedObjects while its RelatingPropertyDefinition has a quantity prefix.
ForeignObjects foreign_objects(const Model& model, const std::string& file_name);

// The objects with the foreign ones among them, in file order.
std::vector<EntityId> with_foreign_objects(const Model& model, std::vector<EntityId> objects,
                                           const std::vector<EntityId>& foreign);

// Whether the instance is an IfcElement: of its schema, or, for an entity its schema does not
// know, of another schema the reader has tables for (IfcBeamStandardCase of IFC4).
bool is_element(const Model& model, EntityId id);

// "#id ENTITY", as messages name the instance.
std::string instance_text(const UnreadableObject& object);

}  // namespace velmora::ifc
