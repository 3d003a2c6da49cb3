// A small JSON reader for the files the build writes: objects, arrays, strings, numbers,
// booleans and null. Malformed text makes parse() return false.
#pragma once

#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct JsonValue {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // A missing key gives a shared null value instead of an error, so lookups can be chained:
    // root["a"]["b"] is valid even when "a" is absent. A caller cannot tell an absent key from an
    // explicit null this way.
    const JsonValue& operator[](const std::string& key) const {
        static const JsonValue missing;
        auto it = members.find(key);
        return it == members.end() ? missing : it->second;
    }
};

class JsonReader {
public:
    // Only a reference to the text is kept, so the string must outlive the reader; a temporary
    // would dangle before parse() runs.
    explicit JsonReader(const std::string& text) : s_(text) {}
    // Whitespace may follow the value but nothing else may: "1 2" stops at index 2 of 3 and is
    // refused. The position is not reset, so a reader serves one parse.
    bool parse(JsonValue* out) { return value(out) && (skip(), i_ == s_.size()); }

private:
    void skip() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    bool eat(char c) {
        skip();
        if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
        return false;
    }
    // Skips no whitespace itself and leaves the position alone on a mismatch, which lets value()
    // try one word after another.
    bool literal(const char* word) {
        const std::string w(word);
        if (s_.compare(i_, w.size(), w) != 0) return false;
        i_ += w.size();
        return true;
    }
    bool string(std::string* out) {
        if (!eat('"')) return false;
        for (; i_ < s_.size() && s_[i_] != '"'; ++i_) {
            if (s_[i_] != '\\') {
                *out += s_[i_];
                continue;
            }
            if (++i_ >= s_.size()) return false;
            const char e = s_[i_];
            if (e == 'u') {
                if (i_ + 4 >= s_.size()) return false;
                const unsigned code = static_cast<unsigned>(std::stoul(s_.substr(i_ + 1, 4), nullptr, 16));
                if (code >= 0x80) return false;  // the files hold ASCII only
                *out += static_cast<char>(code);
                i_ += 4;
            } else {
                // The two strings pair up by index: 'n' is at 5 in the first, and index 5 of the
                // second is a newline.
                const char* from = "\"\\/bfnrt";
                const char* to = "\"\\/\b\f\n\r\t";
                const char* at = std::strchr(from, e);
                if (!at) return false;
                *out += to[at - from];
            }
        }
        return eat('"');
    }
    bool value(JsonValue* v) {
        skip();
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '{') {
            v->kind = JsonValue::kObject;
            ++i_;
            if (eat('}')) return true;
            do {
                std::string key;
                // The order matters: the key has to be read before it is used to create the
                // member.
                if (!string(&key) || !eat(':') || !value(&v->members[key])) return false;
            } while (eat(','));
            return eat('}');
        }
        if (c == '[') {
            v->kind = JsonValue::kArray;
            ++i_;
            if (eat(']')) return true;
            do {
                v->items.emplace_back();
                // A comma must be followed by another value, so "[1,]" fails here when ']' is
                // tried as a number.
                if (!value(&v->items.back())) return false;
            } while (eat(','));
            return eat(']');
        }
        if (c == '"') return v->kind = JsonValue::kString, string(&v->text);
        if (literal("true")) return v->kind = JsonValue::kBool, v->boolean = true, true;
        if (literal("false")) return v->kind = JsonValue::kBool, true;
        if (literal("null")) return true;
        size_t used = 0;
        try {
            // Whatever matched nothing above is tried as a number; stod throws if there is none,
            // and used tells how far to advance.
            v->number = std::stod(s_.substr(i_), &used);
        } catch (...) {
            return false;
        }
        v->kind = JsonValue::kNumber;
        i_ += used;
        return true;
    }

    const std::string& s_;
    size_t i_ = 0;
};
