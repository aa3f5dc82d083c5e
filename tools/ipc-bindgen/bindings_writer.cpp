#include "tools/ipc-bindgen/bindings_writer.hpp"

#include <cctype>
#include <string_view>

#include "ipc_types/catalogue.hpp"

namespace parlavo::ipc {

namespace {

// A type expression of the table as TypeScript.
std::string ts_type(std::string_view expr) {
  if (expr.ends_with('?')) return ts_type(expr.substr(0, expr.size() - 1)) + " | null";
  const auto wrapped = [](std::string inner) {
    return inner.find(' ') == std::string::npos ? inner : "(" + inner + ")";
  };
  if (expr.ends_with("[]")) return wrapped(ts_type(expr.substr(0, expr.size() - 2))) + "[]";
  if (expr.ends_with("{}")) return "Partial<Record<string, " + ts_type(expr.substr(0, expr.size() - 2)) + ">>";
  if (expr == "string") return "string";
  if (expr == "bool") return "boolean";
  if (expr == "null") return "null";
  if (expr.size() <= 3 && (expr[0] == 'u' || expr[0] == 'i' || expr[0] == 'f')) return "number";
  return std::string(expr);
}

std::string camel_case(std::string_view name) {
  std::string out;
  bool upper = false;
  for (const char c : name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The fields of `type` (and of one variant, when given) as object members.
std::string fields_of(std::string_view type, std::string_view variant) {
  std::string out;
  for (const auto& m : kMembers) {
    if (m.type != type || m.variant != variant || m.field.empty()) continue;
    if (!out.empty()) out += "; ";
    out += std::string(m.field) + (m.optional ? "?: " : ": ") + ts_type(m.field_type);
  }
  return out;
}

bool has_fields(std::string_view type, std::string_view variant) {
  for (const auto& m : kMembers) {
    if (m.type == type && m.variant == variant && !m.field.empty()) return true;
  }
  return false;
}

std::string type_definition(const TypeRow& type) {
  if (type.kind == TypeKind::Struct) return "{ " + fields_of(type.name, "") + " }";
  std::string out;
  for (const auto& m : kMembers) {
    if (m.type != type.name || !m.field.empty()) continue;
    if (!out.empty()) out += " | ";
    const auto fields = fields_of(type.name, m.variant);
    if (!type.tag.empty()) {
      out += "{ " + std::string(type.tag) + ": " + quoted(m.variant) + (fields.empty() ? "" : "; " + fields) + " }";
    } else if (has_fields(type.name, m.variant)) {
      out += "{ " + std::string(m.variant) + ": { " + fields + " } }";
    } else {
      out += quoted(m.variant);
    }
  }
  return out;
}

void write_types(std::string& out) {
  out += "// Types\n\n";
  for (const auto& type : kTypes) out += "export type " + std::string(type.name) + " = " + type_definition(type) + ";\n";
  out += "\n";
}

void write_events(std::string& out) {
  out += "// Events: the name each payload travels under.\n\nexport type EventPayloads = {\n";
  for (const auto& event : kEvents) out += "  " + quoted(event.name) + ": " + std::string(event.payload) + ";\n";
  out += "};\n\nexport type EventName = keyof EventPayloads;\n\n";
  out +=
      "export type ListenFn = (event: string, handler: (event: { payload: unknown }) => void) => Promise<() => void>;\n\n"
      "// The typed events: their name is fixed by the payload type.\n"
      "export function createEvents(listen: ListenFn) {\n"
      "  const typed = <K extends EventName>(name: K) => ({\n"
      "    listen: (handler: (payload: EventPayloads[K]) => void): Promise<() => void> =>\n"
      "      listen(name, (event) => handler(event.payload as EventPayloads[K])),\n"
      "  });\n"
      "  return {\n";
  for (const auto& event : kEvents) {
    if (!event.typed) continue;
    std::string name(event.name);
    for (auto& c : name) c = c == '-' ? '_' : c;
    out += "    " + camel_case(name) + ": typed(" + quoted(event.name) + "),\n";
  }
  out += "  };\n}\n\n";
}

void write_commands(std::string& out) {
  out +=
      "// Commands, in catalogue order. A command that can fail resolves to an\n"
      "// outcome object; an exception raised by the bridge itself is re-thrown.\n\n"
      "export type Result<T, E> = { status: \"ok\"; data: T } | { status: \"error\"; error: E };\n\n"
      "export type InvokeFn = (command: string, args?: Record<string, unknown>) => Promise<unknown>;\n\n"
      "export function createCommands(invoke: InvokeFn) {\n"
      "  return {\n";
  for (const auto& row : kCommands) {
    std::string params, keys;
    for (std::size_t i = 0; i < row.arg_count(); ++i) {
      if (i) {
        params += ", ";
        keys += ", ";
      }
      params += std::string(row.args[i].key) + ": " + ts_type(row.args[i].type);
      keys += row.args[i].key;
    }
    const std::string call =
        "invoke(" + quoted(row.name) + (row.arg_count() ? ", { " + keys + " }" : std::string()) + ")";
    const auto method = camel_case(row.name);
    switch (row.answer) {
      case Answer::None:
        out += "    async " + method + "(" + params + "): Promise<void> {\n      await " + call + ";\n    },\n";
        break;
      case Answer::Value:
        out += "    async " + method + "(" + params + "): Promise<" + ts_type(row.ok) + "> {\n      return (await " +
               call + ") as " + ts_type(row.ok) + ";\n    },\n";
        break;
      case Answer::OkError: {
        const auto ok = ts_type(row.ok), error = ts_type(row.error);
        out += "    async " + method + "(" + params + "): Promise<Result<" + ok + ", " + error + ">> {\n" +
               "      try {\n        return { status: \"ok\", data: (await " + call + ") as " + ok + " };\n" +
               "      } catch (e) {\n        if (e instanceof Error) throw e;\n" +
               "        return { status: \"error\", error: e as " + error + " };\n      }\n    },\n";
        break;
      }
    }
  }
  out += "  };\n}\n";
}

}  // namespace

std::string write_bindings() {
  std::string out =
      "// Generated by ipc-bindgen from the command table (ipc_types/catalogue.hpp).\n"
      "// Do not edit: the `ipc-bindings` build target rewrites this file.\n\n";
  write_types(out);
  write_events(out);
  write_commands(out);
  return out;
}

}  // namespace parlavo::ipc
