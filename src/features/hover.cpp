/*
 * Answers a hover at a position in a document with a Markdown card and the range it applies to.
 * compute_hover first looks for a hit among the document's indexed models. back_populates strings
 * are tried first, then cascade values, then the places that name a foreign-key target, a column,
 * a relationship or a class. card_for sends each hit to the card builder of its kind, and the
 * hit's range becomes the hover range. Without a hit, the identifier under the cursor in the
 * stored document text is looked up as a model name. When a model is found, the answer is its
 * summary over the word's byte span.
 */
#include "features/hover.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>


#include "features/model_card.hpp"
#include "features/name_places.hpp"
#include "index/model_lookups.hpp"
#include "parsing/extractor.hpp"
#include "parsing/python.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavrik::features {

namespace {

// Every card but the foreign-key card and the back_populates messages
// continues with this two-column table with empty headers.
constexpr std::string_view kTableHead = "| | |\n|---|---|\n";
// Shown as the table of a column whose model has no __tablename__.
constexpr std::string_view kNoTableName = "\u2014";
// Shown in place of the other side of a relationship that has no back_populates.
constexpr std::string_view kNoBackPopulates = "?";
// Most used-by lines a column card shows before it adds a "+N more" count.
constexpr std::size_t kShownUsers = 6;

struct CascadeToken {
    std::string_view token;
    std::string_view meaning;
};

// What each `cascade=` token does, shown as it is (never used as a template).
constexpr CascadeToken kCascadeTokens[] = {
    {"all", "`save-update` + `merge` + `refresh-expire` + `expunge` + `delete`."},
    {"save-update", "Cascade session `add()` to related objects when the parent is added."},
    {"merge", "Cascade `session.merge()` to related objects."},
    {"expunge", "Cascade `session.expunge()` to related objects."},
    {"delete", "Delete related objects when the parent is deleted."},
    {"delete-orphan", "Delete related objects when they are de-associated from the parent."},
    {"refresh-expire", "Cascade `session.refresh()` and `session.expire()` to related objects."},
};

// The meaning given to any cascade token that is not in kCascadeTokens, the empty token included.
constexpr std::string_view kUnknownCascadeToken = "\u26a0 unknown cascade token";

std::string_view flag(bool value) { return value ? "true" : "false"; }

// Half-open: the start is inside, the end is not; rows compare first.
bool in_range(const NodeRange& r, Position pos) {
    const Position start{r.start_row, r.start_column};
    const Position end{r.end_row, r.end_column};
    // Example: for the range 3:4 to 3:9, position 3:4 is inside and 3:9 is not, and neither is
    // 2:7.
    return start <= pos && pos < end;
}

// A range that only counts when both it and the value it belongs to exist.
bool in_range(const std::optional<NodeRange>& r, const std::optional<std::string>& value, Position pos) {
    // A cascade counts as hit only when both its range and its value are present.
    return r && value && in_range(*r, pos);
}

// --- What the cursor is on among the models of the document ----------------------

enum class HitKind { BackPopulates, Cascade, ForeignKey, Column, Relationship, Model };

struct Hit {
    HitKind kind;
    ModelInfo model;  // a copy, so no guard is held while the card is built
    std::string key;  // the column or relationship hit, empty for the model
    NodeRange range;
};

// BackPopulates and any other kind without a card map to nothing, which is how is_card_place
// filters them out.
std::optional<HitKind> hit_kind(NamePlace::Kind kind) {
    switch (kind) {
        case NamePlace::Kind::ForeignKeyTarget: return HitKind::ForeignKey;
        case NamePlace::Kind::ColumnName: return HitKind::Column;
        case NamePlace::Kind::RelationshipName: return HitKind::Relationship;
        case NamePlace::Kind::ClassName: return HitKind::Model;
        default: return std::nullopt;
    }
}

std::optional<Hit> hit_in_model(const ModelInfo& model, Position pos) {
    auto is_back_populates = [](const NamePlace& p) { return p.kind == NamePlace::Kind::BackPopulates; };
    // back_populates places are tried first, so they take precedence over any other place covering
    // the same position.
    if (auto place = name_place_at(model, pos.line, pos.character, is_back_populates)) {
        return Hit{HitKind::BackPopulates, model, *place->member, place->range};
    }
    // Cascade values come next, before the general name places, because they are matched by range
    // rather than as a name place.
    for (const auto& [key, relationship] : model.relationships) {
        if (in_range(relationship.cascade_range, relationship.cascade, pos)) {
            return Hit{HitKind::Cascade, model, key, *relationship.cascade_range};
        }
    }
    // What a base of another file declares has no text here to hover.
    auto is_card_place = [](const NamePlace& p) { return !p.declared_elsewhere && hit_kind(p.kind); };
    std::optional<NamePlace> place = name_place_at(model, pos.line, pos.character, is_card_place);
    if (!place) return std::nullopt;
    // A place without a member gives an empty key, which is what a Model hit carries.
    return Hit{*hit_kind(place->kind), model, place->member ? *place->member : std::string{}, place->range};
}

// Inherited attributes keep the base class's ranges, so several models can
// hold the hit; the first model of the list wins.
std::optional<Hit> hit_in_document(const WorkspaceIndex& index, const std::string& uri, Position pos) {
    std::optional<Hit> hit;
    // The lambda's `return` ends the loop at the first model that holds a hit. Models tried before
    // it only ever leave `hit` empty.
    index.file_models.with(uri, [&](const std::vector<ModelInfo>& models) {
        for (const ModelInfo& model : models) {
            hit = hit_in_model(model, pos);
            if (hit) return;
        }
    });
    return hit;
}

// --- The cards ------------------------------------------------------------------

std::string quoted_value(std::string_view value) {
    // Wraps the value in backticks and double quotes: abc becomes `"abc"`.
    std::string out = "`\"";
    out += value;
    out += "\"`";
    return out;
}

// The notes below are tried in order: several models with the target's name, a target that was not
// found, then a missing counterpart. The full card appears only when the counterpart relationship
// exists on the target model.
std::string back_populates_card(const RelationshipInfo& relationship, const WorkspaceIndex& index) {
    const std::string& value = *relationship.back_populates;
    const std::string& target = relationship.target;
    std::string card = "**back_populates** " + quoted_value(value);

    std::optional<RelationshipInfo> counterpart;
    const bool target_found = with_model_record(index, target, [&](const ModelInfo& model) {
        auto it = model.relationships.find(value);
        if (it != model.relationships.end()) counterpart = it->second;
    });
    // An ambiguous name is checked only after the lookup has failed, so it gets its own message
    // instead of the not-found note.
    if (!target_found && is_ambiguous_model_name(index, target)) {
        return card + "\n\n*Several models are named `" + target + "`.*";
    }
    if (!target_found) return card + "\n\n*Target model `" + target + "` not found in workspace.*";
    if (!counterpart) return card + "\n\n*Counterpart `" + target + "." + value + "` not found on target model.*";

    card += " \u2192 **" + target + "." + value + "**\n\n---\n";
    card += kTableHead;
    // Shows the counterpart's own target, as list[...] for a list relationship or with an arrow
    // for a scalar one.
    const std::string shown = counterpart->is_list ? "list[" + counterpart->target + "]" : "\u2192 " + counterpart->target;
    card += "| target | " + shown + " |\n";
    if (counterpart->lazy) card += "| lazy | `" + *counterpart->lazy + "` |\n";
    return card;
}

// Example: "all, delete-orphan," gives three rows: all, delete-orphan, and an empty token marked
// as unknown.
std::string cascade_card(std::string_view value) {
    std::string card = "**cascade** " + quoted_value(value) + "\n\n---\n";
    card += "| Token | Meaning |\n|---|---|\n";
    // Every comma ends a token; an empty one between commas or at the end stays.
    std::size_t begin = 0;
    while (true) {
        const std::size_t comma = value.find(',', begin);
        const std::size_t end = comma == std::string_view::npos ? value.size() : comma;
        const std::string_view token = util::trim_white_space(value.substr(begin, end - begin));
        std::string_view meaning = kUnknownCascadeToken;
        for (const CascadeToken& known : kCascadeTokens) {
            // There is no break, so a later equal entry would win. The table's tokens are all
            // different, so at most one matches.
            if (known.token == token) meaning = known.meaning;
        }
        card += "| `";
        card += token;
        card += "` | ";
        card += meaning;
        card += " |\n";
        if (comma == std::string_view::npos) break;
        begin = comma + 1;
    }
    return card;
}

std::string foreign_key_card(const ForeignKeyTarget& fk, const WorkspaceIndex& index) {
    std::string card = "**ForeignKey(" + quoted_value(fk.table + "." + fk.column) + ")**\n\n---\n";
    const auto model_name = index.model_by_table.get(fk.table);
    // A table that maps to no model ends the card with a note after the arrow line.
    if (!model_name) return card + "\u2192 `" + fk.table + "." + fk.column + "` *(target table not in workspace)*\n";
    card += "\u2192 `" + fk.table + "." + fk.column + "` (" + *model_name + ". " + fk.column + ")\n";
    // The defining file is added only when the model's location is indexed.
    if (auto location = index.models_by_name.get(*model_name)) card += "\nDefined in `" + location->uri + "`";
    return card;
}

// The names of the model's named table arguments that list `attribute`.
std::vector<std::string> index_names_for_column(const std::vector<TableArg>& table_args, const std::string& attribute) {
    // Table arguments without a name are skipped. The break records each argument at most once,
    // even when it lists the column twice.
    std::vector<std::string> names;
    for (const TableArg& arg : table_args) {
        if (!arg.name) continue;
        for (const std::string& column : arg.columns) {
            if (column == attribute) {
                names.push_back(*arg.name);
                break;
            }
        }
    }
    return names;
}

// One line for each relationship of this model whose target is the class that the foreign key's
// table resolves to. No resolved target gives no lines.
std::vector<std::string> backing_relationship_lines(const ModelInfo& model, const std::optional<std::string>& target) {
    std::vector<std::string> lines;
    if (!target) return lines;
    for (const auto& [key, relationship] : model.relationships) {
        if (relationship.target != *target) continue;
        lines.push_back("`" + model.name + "." + relationship.name + "` \u2194 `" + relationship.target + "." +
                        relationship.back_populates.value_or(std::string(kNoBackPopulates)) + "`");
    }
    return lines;
}

// Every foreign key that names this column, the places references lists for
// it, each followed by its model's relationships back to this model.
std::vector<std::string> used_by_lines(const ModelInfo& model, const std::string& key, const std::string& table,
                                       const WorkspaceIndex& index) {
    // Scans every name place of the workspace and keeps the foreign-key target places that name
    // this column. Each of them adds an FK line, using the other model's table name or its class
    // name when it has no table. Then come that model's relationships whose target is this model.
    const SymbolAtPosition column{SymbolAtPosition::Kind::Column, model, key};
    std::vector<std::string> lines;
    for_each_name_place(index, [&](const std::string&, const NamePlace& place) {
        if (place.kind != NamePlace::Kind::ForeignKeyTarget || !place_names_symbol(place, column)) return;
        const ModelInfo& other = *place.model;
        lines.push_back("FK  `" + other.tablename.value_or(other.name) + "." + *place.member + "` \u2192 `" + table +
                        "." + key + "`");
        for (const auto& [rel_key, relationship] : other.relationships) {
            if (relationship.target != model.name) continue;
            lines.push_back("rel `" + other.name + "." + relationship.name + "` \u2194 `" + model.name + "." +
                            relationship.back_populates.value_or(std::string(kNoBackPopulates)) + "`");
        }
    });
    return lines;
}

std::string column_card(const ModelInfo& model, const std::string& key, const WorkspaceIndex& index) {
    // `at` requires `key` to be one of the model's columns.
    const ColumnInfo& column = model.columns.at(key);
    const ColumnArgs& args = column.args;
    const std::string table = model.tablename.value_or(std::string(kNoTableName));

    std::string card = "**" + model.name + "." + column.name + "**";
    // The heading tag prefers pk over FK, so a primary-key column that is also a foreign key reads
    // "column, pk".
    if (args.primary_key) {
        card += " *(column, pk)*";
    } else if (args.foreign_key) {
        card += " *(column, FK)*";
    } else {
        card += " *(column)*";
    }
    card += "\n\n---\n";
    card += kTableHead;
    card += "| table | `" + table + "` |\n";
    card += "| type | `Mapped[" + parsing::format_python_type(column.py_type) + "]` |\n";
    card += "| nullable | ";
    card += flag(args.nullable);
    card += " &nbsp;&nbsp; unique &nbsp; ";
    card += flag(args.unique);
    card += " &nbsp;&nbsp; primary key &nbsp; ";
    card += flag(args.primary_key);
    card += " |\n";
    if (args.default_value) {
        card += "| default | `" + *args.default_value + "` |\n";
    } else {
        card += "| default | \u2014 |\n";
    }
    const std::vector<std::string> index_names = index_names_for_column(model.table_args, column.name);
    if (!index_names.empty()) card += "| index | `" + join_list(index_names, ", ", index_names.size()) + "` |\n";

    if (args.foreign_key) {
        const ForeignKeyTarget& fk = *args.foreign_key;
        // The foreign row resolves the table through model_by_table. An unmapped table shows a
        // note in place of the class.
        const std::optional<std::string> target_model = index.model_by_table.get(fk.table);
        std::string value = "\u2192 `" + fk.table + "." + fk.column + "` ";
        value += target_model ? "(" + *target_model + "." + fk.column + ")" : "*(target not in workspace)*";
        card += "| foreign | " + value + " |\n";
        const std::vector<std::string> backs = backing_relationship_lines(model, target_model);
        if (!backs.empty()) card += "| backs | " + join_list(backs, ", ", backs.size()) + " |\n";
    }

    // Only primary-key or unique columns get a used-by row, even an empty one.
    if (args.primary_key || args.unique) {
        const std::vector<std::string> users = used_by_lines(model, key, table, index);
        if (users.empty()) {
            card += "| used by | \u2014 *(no relationship references this column)* |\n";
        } else {
            std::string value = join_list(users, "<br>", kShownUsers);
            // Example: nine used-by lines show the first six, followed by "… +3 more".
            if (users.size() > kShownUsers) value += " \u2026 +" + std::to_string(users.size() - kShownUsers) + " more";
            card += "| used by | " + value + " |\n";
        }
    }
    return card;
}

std::string relationship_card(const ModelInfo& model, const RelationshipInfo& relationship,
                              const WorkspaceIndex& index) {
    const std::string& target = relationship.target;
    std::string card = "**" + model.name + "." + relationship.name + "** *(relationship)*\n\n---\n";
    card += kTableHead;
    // The target's shape is shown only for a known model name: many-to-many through secondary
    // first, then list, then scalar. Any other target is marked unresolved.
    if (index.models_by_name.contains(target)) {
        std::string shown;
        if (relationship.secondary) {
            shown = "list[" + target + "] (m2m via `" + *relationship.secondary + "`)";
        } else if (relationship.is_list) {
            shown = "list[" + target + "]";
        } else {
            shown = "\u2192 " + target;
        }
        card += "| target | " + shown + " |\n";
    } else {
        card += "| target | " + target + " *(unresolved)* |\n";
    }
    if (relationship.back_populates) card += "| back_populates | `" + *relationship.back_populates + "` |\n";
    if (relationship.lazy) card += "| lazy | `" + *relationship.lazy + "` |\n";
    if (relationship.cascade) card += "| cascade | `" + *relationship.cascade + "` |\n";
    // Only a viewonly equal to true adds a row; a false or absent value adds nothing.
    if (relationship.viewonly == true) card += "| viewonly | true |\n";
    return card;
}

std::string card_for(const Hit& hit, const WorkspaceIndex& index) {
    const ModelInfo& model = hit.model;
    switch (hit.kind) {
        case HitKind::BackPopulates: return back_populates_card(model.relationships.at(hit.key), index);
        case HitKind::Cascade: return cascade_card(*model.relationships.at(hit.key).cascade);
        case HitKind::ForeignKey: return foreign_key_card(*model.columns.at(hit.key).args.foreign_key, index);
        case HitKind::Column: return column_card(model, hit.key, index);
        case HitKind::Relationship: return relationship_card(model, model.relationships.at(hit.key), index);
        case HitKind::Model: break;
    }
    // Model hits, and any kind the switch does not return for, get the model summary.
    return render_model_summary(model, index);
}

// --- A model named by the word under the cursor, in any text ----------------------

struct Decoded {
    // The byte span [begin, end) of one character.
    std::size_t begin = 0;
    std::size_t end = 0;
    int32_t code_point = -1;  // negative for a byte that starts no valid character
};

// The character that starts at `at` (at < line.size()).
Decoded char_at(std::string_view line, std::size_t at) {
    // An invalid sequence keeps its decoded length but gets code point -1.
    const util::Utf8Char c = util::decode_utf8_char(line, at);
    return {at, at + c.length, c.valid ? static_cast<int32_t>(c.code_point) : -1};
}

// The character that ends at `at` (0 < at <= line.size()). A byte that is
// not the end of a well-formed sequence counts as a character of its own.
Decoded char_before(std::string_view line, std::size_t at) {
    std::size_t begin = at - 1;
    while (begin > 0 && at - begin < 4 && util::is_continuation_byte(line[begin])) --begin;
    const Decoded decoded = char_at(line, begin);
    // Accepted only if the sequence is valid and ends exactly at `at`. For "é" (C3 A9) with at =
    // 2, begin goes back to 0 and decodes two bytes ending at 2. Otherwise the single byte before
    // `at` counts as an invalid character.
    if (decoded.code_point >= 0 && decoded.end == at) return decoded;
    return {at - 1, at, -1};
}

// `at` moved back to the start of the character it falls inside.
std::size_t char_boundary(std::string_view line, std::size_t at) {
    // A cursor at the line's end stays there, so a word that ends the line can still be found from
    // it.
    return at < line.size() ? util::snap_to_char_start(line, at) : at;
}

struct Word {
    std::string_view text;
    std::size_t start = 0;  // byte columns on the line
    std::size_t end = 0;
};

std::optional<Word> word_at(std::string_view line, uint32_t character) {
    // A column equal to the line's length is allowed. With "x = User" and character 8, start walks
    // back to 4 and end stays at 8, giving "User".
    if (character > line.size()) return std::nullopt;
    const std::size_t cursor = char_boundary(line, character);
    std::size_t start = cursor;
    while (start > 0) {
        const Decoded previous = char_before(line, start);
        if (!util::is_identifier_char(previous.code_point)) break;
        start = previous.begin;
    }
    std::size_t end = cursor;
    while (end < line.size()) {
        const Decoded next = char_at(line, end);
        if (!util::is_identifier_char(next.code_point)) break;
        end = next.end;
    }
    // A word ending past the 32-bit columns of the protocol cannot be answered.
    if (start == end || end > UINT32_MAX) return std::nullopt;
    const int32_t first = char_at(line, start).code_point;
    // A run whose first character is neither '_' nor alphabetic is rejected, even when all of its
    // characters are identifier characters.
    if (first != '_' && !util::is_alphabetic(first)) return std::nullopt;
    return Word{line.substr(start, end - start), start, end};
}

std::optional<HoverCard> hover_on_model_word(const WorkspaceIndex& index, const std::string& uri, Position pos) {
    // A document without stored text, or a line number past its end, gives no hover.
    const std::optional<std::string> text = index.file_texts.get(uri);
    if (!text) return std::nullopt;
    const std::optional<util::TextLine> line = util::text_line(*text, pos.line);
    if (!line) return std::nullopt;
    const std::optional<Word> word = word_at(line->text, pos.character);
    if (!word) return std::nullopt;

    // Only an exact model name found by lookup_model_record answers. The word's byte columns were
    // checked to fit 32 bits above, so the casts below keep their value.
    const std::optional<ModelInfo> model = lookup_model_record(index, std::string(word->text));
    if (!model) return std::nullopt;
    const Range range{{pos.line, static_cast<uint32_t>(word->start)}, {pos.line, static_cast<uint32_t>(word->end)}};
    return HoverCard{render_model_summary(*model, index), range};
}

}  // namespace

std::optional<HoverCard> compute_hover(const WorkspaceIndex& index, const std::string& uri, Position pos) {
    // Model places come first, so the plain word lookup answers only where no indexed place covers
    // the position.
    if (std::optional<Hit> hit = hit_in_document(index, uri, pos)) {
        return HoverCard{card_for(*hit, index), Range::from(hit->range)};
    }
    return hover_on_model_word(index, uri, pos);
}

}  // namespace tavrik::features
