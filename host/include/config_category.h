// Host configuration categories: a JSON object of items, each item an object
// whose "value" (or, without one, "default") is the item's value.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

class ConfigCategoryError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class ConfigCategory {
public:
    ConfigCategory() = default;
    // Throws ConfigCategoryError when the text is not a JSON object of items.
    ConfigCategory(const std::string& name, const std::string& json);

    const std::string& getName() const { return m_name; }
    bool itemExists(const std::string& item) const;
    // A string value as it stands; any other value as compact JSON.
    std::string getValue(const std::string& item) const;
    // The item's value must be a JSON object, or a string holding one. Each
    // member gives one entry: string members their own text, others compact JSON.
    std::map<std::string, std::string> getValueKVList(const std::string& item) const;
    // The whole category as compact JSON, items in their original order.
    const std::string& toJSON() const { return m_json; }

private:
    struct Item {
        std::string name;
        bool valueIsString = true;
        std::string value; // string contents, or compact JSON of another value
    };
    const Item* find(const std::string& item) const;

    std::string m_name;
    std::string m_json = "{}";
    std::vector<Item> m_items;
};
