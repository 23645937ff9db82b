#pragma once

#include <string>
#include <typeinfo>
#include <utility>

// The tree of named nodes that describes a simulation system: components, their ports and the ports' behaviours.
namespace hx {

class Node {
public:
    virtual ~Node() = default;
    virtual std::string getName() const = 0;
    // The name of the object's most-derived class, for messages.
    virtual std::string getTypeName() const = 0;
    // The parent is borrowed; null for a root.
    virtual Node* getParent() const = 0;
    virtual void setParent(Node* parent) = 0;
    // The parent's hierarchical name, a "." and this node's name; a root's own name.
    virtual std::string getHierarchicalName() const;
};

// The readable name of a type, as messages show it.
std::string readableTypeName(const std::type_info& type);

// Name and parent for any node base B (Node, or ComponentBase for components).
template <class B>
class NodeImplWithBase : public B {
public:
    explicit NodeImplWithBase(std::string name = {}) : name_(std::move(name)) {}

    std::string getName() const override { return name_; }
    std::string getTypeName() const override { return readableTypeName(typeid(*this)); }
    Node* getParent() const override { return parent_; }
    void setParent(Node* parent) override { parent_ = parent; }

    void setName(std::string name) { name_ = std::move(name); }

private:
    std::string name_;
    Node* parent_ = nullptr;
};

}  // namespace hx
