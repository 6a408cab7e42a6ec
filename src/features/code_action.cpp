// Code actions: offers from the index, each carrying the record of its fix
// (`ActionData`), and their resolution into one text edit.
#include "features/code_action.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include <tree_sitter/api.h>
#include <uriparser/Uri.h>

#include "features/pair_joins.hpp"
#include "index/model_lookups.hpp"
#include "parsing/python.hpp"
#include "parsing/string_literal.hpp"
#include "rules/noqa.hpp"
#include "rules/rule_table.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavrik::features {

// --- Offers ------------------------------------------------------------------------

std::string snake_case_model_name(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 4);
    const std::string_view text = name.substr(0, std::min<std::size_t>(name.size(), INT32_MAX));
    bool first = true;
    for (std::size_t i = 0; i < text.size();) {
        const util::Utf8Char c = util::decode_utf8_char(text, i);
        const std::string_view bytes = text.substr(i, c.length);
        i += c.length;
        if (!c.valid) {
            // Not UTF-8: the bytes pass through as they are.
            out.append(bytes);
            first = false;
            continue;
        }
        const auto code_point = static_cast<int32_t>(c.code_point);
        const bool upper =
            code_point < 0xC0 ? (code_point >= 'A' && code_point <= 'Z') : util::is_uppercase(code_point);
        if (upper && !first) out.push_back('_');
        // The simple mapping is the first character of the full one.
        if (!util::append_utf8(out, static_cast<char32_t>(util::simple_lower(code_point)))) out.append(bytes);
        first = false;
    }
    return out;
}


namespace {

// Lines only, both ends inclusive.
bool lines_overlap(const Range& a, const Range& b) {
    return a.end.line >= b.start.line && b.end.line >= a.start.line;
}

bool lines_overlap(const NodeRange& a, const Range& b) { return lines_overlap(Range::from(a), b); }

std::string default_table_name(const std::string& model_name) { return snake_case_model_name(model_name) + "s"; }

}  // namespace

namespace {

// One side of the pair: a relationship of one model that points at the other.
struct End {
    const std::string* name;
    const std::optional<std::string>* back;
    bool unknown;  // its back_populates may name anything
};

std::vector<End> ends_of(const ModelInfo& m, const std::string& to) {
    std::vector<End> ends;
    for (const auto& [name, r] : m.relationships) {
        if (r.target != to) continue;
        ends.push_back({&r.name, &r.back_populates, !r.back_populates && may_pass_back_populates(r)});
    }
    return ends;
}

// The two sides of the pairing of one model with its target (the same
// model, for a model pointing at itself), and the pairs already made.
struct PairSides {
    const ModelInfo& model;
    bool self;
    std::vector<End> mine;
    std::vector<End> theirs;
    // How many of the model's relationships to the target name each value.
    std::map<std::string_view, std::size_t> named;
    std::map<std::string_view, const End*> by_name;
    // Pairs already made: each names the other. The two models may use the
    // same attribute names, so each side has its own set; a model pointing
    // at itself has one side.
    std::set<std::string_view> paired_mine, paired_theirs;

    std::size_t names_of(std::string_view value) const {
        const auto it = named.find(value);
        return it == named.end() ? std::size_t{0} : it->second;
    }
};

void mark_made_pairs(PairSides& sides) {
    for (const End& e : sides.mine) {
        if (*e.back) ++sides.named[**e.back];
        sides.by_name.emplace(*e.name, &e);
    }
    for (const End& t : sides.theirs) {
        if (!*t.back || **t.back == *t.name) continue;
        const auto m = sides.by_name.find(**t.back);
        if (m == sides.by_name.end() || !*m->second->back || **m->second->back != *t.name) continue;
        sides.paired_theirs.insert(*t.name);
        sides.paired_mine.insert(*m->second->name);
        if (sides.self) {
            sides.paired_mine.insert(*t.name);
            sides.paired_theirs.insert(*m->second->name);
        }
    }
}

// A relationship of the target that names one of the model's, when it is
// the only one left that does: of two, neither is a partner.
void add_named_partners(const PairSides& sides, std::map<std::string, std::string>& partners) {
    std::map<std::string_view, std::vector<std::string_view>> naming;
    for (const End& t : sides.theirs) {
        if (!*t.back || **t.back == *t.name || !sides.by_name.count(**t.back)) continue;
        const End& m = *sides.by_name.at(**t.back);
        const bool names_t = *m.back && **m.back == *t.name;
        // A pair made stays as it is.
        if (sides.paired_mine.count(*m.name) && !names_t) continue;
        const std::size_t others = sides.names_of(*t.name) - (names_t ? 1 : 0);
        if (others == 0) naming[*m.name].push_back(*t.name);
    }
    for (const auto& [m, names] : naming) {
        if (names.size() == 1) partners.emplace(std::string(m), std::string(names.front()));
    }
}

// Else the only two left without a partner.
void add_left_partners(const PairSides& sides, std::map<std::string, std::string>& partners) {
    const bool self = sides.self;
    const End* left_theirs = nullptr;
    std::size_t count_theirs = 0;
    for (const End& t : sides.theirs) {
        if (sides.paired_theirs.count(*t.name)) continue;
        ++count_theirs;
        left_theirs = &t;
    }
    if (self ? count_theirs != 2 : count_theirs != 1) return;
    std::vector<const End*> left_mine;
    for (const End& m : sides.mine) {
        if (!sides.paired_mine.count(*m.name)) left_mine.push_back(&m);
    }
    for (const End* c : self ? left_mine : std::vector<const End*>{left_theirs}) {
        const End* r = nullptr;
        for (const End* m : left_mine) {
            if (m != c && (!self || m->name != c->name)) r = m;
        }
        if (!r || (!self && left_mine.size() != 1) || partners.count(*r->name)) continue;
        if (c->unknown || r->unknown) continue;
        // The candidate names some relationship of the model: that one is its partner.
        if (*c->back && (**c->back == *r->name || sides.model.relationships.count(**c->back))) continue;
        if (sides.names_of(*c->name) > (*r->back && **r->back == *c->name ? 1 : 0)) continue;
        partners.emplace(*r->name, *c->name);
    }
}

}  // namespace

std::map<std::string, std::string> back_populates_partners(const ModelInfo& model, const std::string& target,
                                                           const WorkspaceIndex& index) {
    std::map<std::string, std::string> partners;
    if (target.empty() || is_ambiguous_model_name(index, model.name)) return partners;
    auto pair_with = [&](const ModelInfo& other) {
        const bool self = &other == &model;
        PairSides sides{model, self, ends_of(model, target), {}, {}, {}, {}, {}};
        sides.theirs = self ? sides.mine : ends_of(other, model.name);
        if (sides.mine.empty() || sides.theirs.empty()) return;
        mark_made_pairs(sides);
        add_named_partners(sides, partners);
        add_left_partners(sides, partners);
    };
    if (target == model.name) {
        pair_with(model);
    } else {
        with_model_record(index, target, pair_with);
    }
    return partners;
}

std::optional<std::string> find_back_populates_counterpart(const ModelInfo& model, const RelationshipInfo& rel,
                                                           const WorkspaceIndex& index) {
    const std::map<std::string, std::string> partners = back_populates_partners(model, rel.target, index);
    const auto it = partners.find(rel.name);
    if (it == partners.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> find_back_populates_counterpart(const std::string& model_name,
                                                           const std::string& rel_name,
                                                           const WorkspaceIndex& index) {
    const std::optional<ModelInfo> model = lookup_model_record(index, model_name);
    if (!model) return std::nullopt;
    auto it = model->relationships.find(rel_name);
    if (it == model->relationships.end()) return std::nullopt;
    return find_back_populates_counterpart(*model, it->second, index);
}

CodeAction build_code_action(std::string title, std::string_view kind, bool preferred,
                             const std::optional<Diagnostic>& diagnostic, const ActionData& data) {
    CodeAction action;
    action.title = std::move(title);
    action.kind = std::string(kind);
    if (diagnostic) action.diagnostics = std::vector<Diagnostic>{*diagnostic};
    if (preferred) action.is_preferred = true;
    action.data = data;
    return action;
}

// --- Fix edits -------------------------------------------------------------------------

const SyntaxTree& FixDocument::tree() const {
    // The document's own tree when the index keeps one for this text.
    if (!tree_) tree_ = document_tree(*index_, uri_, text_);
    return *tree_;
}

namespace {

// The partners of back_populates_partners that a fix may pair: those
// SQLAlchemy takes as a pair (may_pair).
std::map<std::string, std::string> fixable_partners(const ModelInfo& model, const std::string& target,
                                                    const WorkspaceIndex& index) {
    std::map<std::string, std::string> partners = back_populates_partners(model, target, index);
    if (partners.empty()) return partners;
    auto keep_pairable = [&](const ModelInfo& other) {
        std::erase_if(partners, [&](const auto& pair) {
            const auto rel = model.relationships.find(pair.first);
            const auto counterpart = other.relationships.find(pair.second);
            return rel == model.relationships.end() || counterpart == other.relationships.end() ||
                   !may_pair(model, rel->second, other, counterpart->second);
        });
    };
    if (target == model.name) {
        keep_pairable(model);
    } else if (!with_model_record(index, target, keep_pairable)) {
        partners.clear();
    }
    return partners;
}

}  // namespace

const std::map<std::string, std::string>& FixDocument::partners(std::size_t model, const std::string& target) const {
    auto key = std::make_pair(model, target);
    auto it = partners_.find(key);
    if (it == partners_.end()) {
        it = partners_.emplace(std::move(key), fixable_partners(models_.at(model), target, *index_)).first;
    }
    return it->second;
}

// Every place of one kind, by first line; `span` is the most lines one covers
// beyond its first, so a look-up by line reads only the places near it.
struct FixDocument::Spots {
    struct Entry {
        NodeRange range;
        std::size_t order = 0;  // model order, then relationship order
        std::size_t model = 0;
        std::string rel;
    };
    std::vector<Entry> entries[3];
    uint32_t span[3] = {0, 0, 0};
};

std::vector<FixDocument::Place> FixDocument::places_on_lines(Spot spot, const Range& lines) const {
    if (!spots_) {
        auto spots = std::make_shared<Spots>();
        std::size_t order = 0;
        auto add = [&](Spot kind, const NodeRange& range, std::size_t model, const std::string& rel) {
            const auto k = static_cast<std::size_t>(kind);
            spots->entries[k].push_back({range, order++, model, rel});
            spots->span[k] = std::max(spots->span[k], range.end_row - std::min(range.start_row, range.end_row));
        };
        for (std::size_t m = 0; m < models_.size(); ++m) {
            add(Spot::ClassName, models_[m].name_range, m, {});
            for (const auto& [name, rel] : models_[m].relationships) {
                if (rel.back_populates_range) add(Spot::BackPopulates, *rel.back_populates_range, m, name);
                if (rel.cascade_range) add(Spot::Cascade, *rel.cascade_range, m, name);
            }
        }
        for (auto& entries : spots->entries) {
            std::stable_sort(entries.begin(), entries.end(),
                             [](const Spots::Entry& a, const Spots::Entry& b) { return a.range.start_row < b.range.start_row; });
        }
        spots_ = std::move(spots);
    }
    const auto k = static_cast<std::size_t>(spot);
    const std::vector<Spots::Entry>& entries = spots_->entries[k];
    const uint32_t first = lines.start.line - std::min(lines.start.line, spots_->span[k]);
    auto it = std::lower_bound(entries.begin(), entries.end(), first,
                               [](const Spots::Entry& e, uint32_t row) { return e.range.start_row < row; });
    std::vector<const Spots::Entry*> found;
    for (; it != entries.end() && it->range.start_row <= lines.end.line; ++it) {
        if (it->range.end_row >= lines.start.line) found.push_back(&*it);
    }
    std::sort(found.begin(), found.end(), [](const Spots::Entry* a, const Spots::Entry* b) { return a->order < b->order; });
    std::vector<Place> places;
    for (const Spots::Entry* e : found) {
        const ModelInfo& model = models_[e->model];
        const RelationshipInfo* rel = nullptr;
        if (!e->rel.empty()) {
            const auto r = model.relationships.find(e->rel);
            if (r == model.relationships.end()) continue;
            rel = &r->second;
        }
        places.push_back({e->model, rel});
    }
    return places;
}

const util::LineIndex& FixDocument::lines() const {
    // A copied or moved document views its own text.
    if (!lines_ || lines_->text().data() != text_.data()) lines_ = std::make_shared<const util::LineIndex>(text_);
    return *lines_;
}

const FixDocument* FixDocument::document_of(const std::string& uri) const {
    if (uri == uri_) return this;
    auto it = others_.find(uri);
    if (it == others_.end()) {
        std::optional<FixDocument> loaded = load_fix_document(*index_, uri);
        std::shared_ptr<const FixDocument> kept;
        if (loaded) kept = std::make_shared<const FixDocument>(std::move(*loaded));
        it = others_.emplace(uri, std::move(kept)).first;
    }
    return it->second.get();
}

std::optional<FixDocument> load_fix_document(const WorkspaceIndex& index, const std::string& uri) {
    std::optional<std::string> text = index.file_texts.get(uri);
    if (!text) return std::nullopt;
    std::optional<std::vector<ModelInfo>> models = index.file_models.get(uri);
    if (!models) return std::nullopt;
    return FixDocument(index, uri, std::move(*text), std::move(*models));
}

namespace {

// A name goes between two double quotes as it is; one that would end the
// literal early or need escapes gets no edit.
bool fits_in_string_literal(std::string_view name) {
    return name.find_first_of("\"'\\\r\n") == std::string_view::npos;
}

// The byte offset where row `row` starts: just after its preceding line
// break, or the text's length when the text has fewer lines.
std::size_t line_start_offset(const util::LineIndex& lines, uint32_t row) {
    return lines.line_start(row).value_or(lines.text().size());
}

// The text of row `row` without its line break.
std::string_view line_text(const util::LineIndex& lines, uint32_t row) {
    const std::optional<util::TextLine> line = lines.text_line(row);
    return line ? line->text : std::string_view{};
}

// The offset of (row, column), as util::clamped_offset gives it.
std::size_t clamped_offset(const util::LineIndex& lines, uint32_t row, uint32_t column) {
    const std::optional<util::TextLine> line = lines.text_line(row);
    if (!line) return lines.text().size();
    return line->start + std::min<std::size_t>(column, line->text.size());
}

// The literal at `range` rewritten to hold `value`, with its prefix and
// quote; none when the value cannot be written there as it is.
std::optional<TextEdit> replace_literal(const util::LineIndex& lines, const NodeRange& range, std::string_view value) {
    const std::size_t start = clamped_offset(lines, range.start_row, range.start_column);
    const std::size_t end = std::max(start, clamped_offset(lines, range.end_row, range.end_column));
    std::optional<std::string> literal =
        parsing::restyled_string_literal(lines.text().substr(start, end - start), value);
    if (!literal) return std::nullopt;
    return TextEdit{Range::from(range), std::move(*literal)};
}

// Whether applying the edit leaves a text other than the one `lines` views.
bool changes_text(const util::LineIndex& lines, const TextEdit& edit) {
    const std::size_t start = clamped_offset(lines, edit.range.start.line, edit.range.start.character);
    const std::size_t end = std::max(start, clamped_offset(lines, edit.range.end.line, edit.range.end.character));
    return lines.text().substr(start, end - start) != edit.new_text;
}

TSPoint start_point(const NodeRange& r) { return {r.start_row, r.start_column}; }
TSPoint end_point(const NodeRange& r) { return {r.end_row, r.end_column}; }

// The node of `kind` whose range is exactly `range`, found from the smallest
// node spanning it upwards.
std::optional<TSNode> node_with_range(const SyntaxTree& tree, const NodeRange& range, std::string_view kind) {
    TSNode node = ts_node_descendant_for_point_range(tree.root(), start_point(range), end_point(range));
    for (; !ts_node_is_null(node); node = ts_node_parent(node)) {
        if (parsing::has_kind(node, kind) && parsing::node_range(node) == range) return node;
        const NodeRange r = parsing::node_range(node);
        const bool wider = r.start_row < range.start_row ||
                           (r.start_row == range.start_row && r.start_column < range.start_column) ||
                           r.end_row > range.end_row || (r.end_row == range.end_row && r.end_column > range.end_column);
        if (wider) break;
    }
    return std::nullopt;
}

bool is_indentation(std::string_view prefix) {
    return !prefix.empty() && prefix.find_first_not_of(" \t\f") == std::string_view::npos;
}

// Adding `__tablename__`: the new line goes right below the class header
// (the row of its colon), indented as the body's first statement is, and ends
// as the header line does. A body on the header's own row, or a header line
// that goes on past its colon, leaves no sound place: no edit.
std::optional<TextEdit> add_tablename_edit(const FixDocument& document, const ModelInfo& model) {
    const std::string_view text = document.text();
    const SyntaxTree& tree = document.tree();
    if (!tree) return std::nullopt;
    TSNode name = ts_node_descendant_for_point_range(tree.root(), start_point(model.name_range),
                                                     end_point(model.name_range));
    if (ts_node_is_null(name) || parsing::node_range(name) != model.name_range) return std::nullopt;
    const TSNode class_node = ts_node_parent(name);
    if (ts_node_is_null(class_node) || !parsing::has_kind(class_node, "class_definition")) return std::nullopt;
    const std::optional<TSNode> class_name = parsing::child_by_field(class_node, "name");
    const std::optional<TSNode> body = parsing::child_by_field(class_node, "body");
    if (!class_name || !ts_node_eq(*class_name, name) || !body) return std::nullopt;

    // The header's colon: the last ":" token before the body.
    std::optional<TSNode> colon;
    const uint32_t child_count = ts_node_child_count(class_node);
    for (uint32_t i = 0; i < child_count; ++i) {
        TSNode child = ts_node_child(class_node, i);
        if (ts_node_start_byte(child) >= ts_node_start_byte(*body)) break;
        if (!ts_node_is_named(child) && parsing::has_kind(child, ":") && !ts_node_is_missing(child)) colon = child;
    }
    if (!colon) return std::nullopt;
    const TSPoint colon_end = ts_node_end_point(*colon);

    std::optional<TSNode> first_statement;
    parsing::for_each_named_child(*body, [&](TSNode child) {
        if (!first_statement && !parsing::has_kind(child, "comment")) first_statement = child;
    });
    if (!first_statement) return std::nullopt;
    const TSPoint statement_start = ts_node_start_point(*first_statement);
    if (statement_start.row <= colon_end.row) return std::nullopt;

    const std::string_view header_line = line_text(document.lines(), colon_end.row);
    if (colon_end.column > header_line.size()) return std::nullopt;
    const std::string_view after_colon = util::trim_white_space(header_line.substr(colon_end.column));
    if (!after_colon.empty() && after_colon.front() != '#') return std::nullopt;

    const std::string_view statement_line = line_text(document.lines(), statement_start.row);
    if (statement_start.column > statement_line.size()) return std::nullopt;
    const std::string_view indentation = statement_line.substr(0, statement_start.column);
    if (!is_indentation(indentation)) return std::nullopt;

    const std::optional<util::LineBreak> header_end =
        util::next_line_break(text, line_start_offset(document.lines(), colon_end.row));
    if (!header_end) return std::nullopt;

    std::string line(indentation);
    line += "__tablename__ = \"" + default_table_name(model.name) + "\"";
    line += text.substr(header_end->offset, header_end->length);
    const Position at{colon_end.row + 1, 0};
    return TextEdit{{at, at}, std::move(line)};
}

// Adding back_populates: the keyword goes in front of the call's closing
// parenthesis, after a comma when the call has arguments. A call that ends in
// a trailing comma gets the keyword right after that comma and keeps its own
// style.
std::optional<TextEdit> add_back_populates_edit(const FixDocument& document, const RelationshipInfo& rel,
                                                const std::string& counterpart) {
    // A `**` argument may pass the keyword already, and a second one makes
    // the call fail when the module is imported.
    if (may_pass_back_populates(rel)) return std::nullopt;
    const std::string_view text = document.text();
    const SyntaxTree& tree = document.tree();
    if (!tree) return std::nullopt;
    const std::optional<TSNode> statement = node_with_range(tree, rel.range, "assignment");
    if (!statement) return std::nullopt;
    const std::optional<TSNode> call = parsing::child_by_field(*statement, "right");
    if (!call || !parsing::has_kind(*call, "call")) return std::nullopt;
    const std::optional<TSNode> arguments = parsing::child_by_field(*call, "arguments");
    // A lone generator argument cannot take another argument beside it.
    if (!arguments || !parsing::has_kind(*arguments, "argument_list")) return std::nullopt;

    const uint32_t count = ts_node_child_count(*arguments);
    if (count == 0) return std::nullopt;
    const TSNode closing = ts_node_child(*arguments, count - 1);
    if (!parsing::has_kind(closing, ")") || ts_node_is_missing(closing)) return std::nullopt;

    bool has_arguments = false;
    std::optional<TSNode> trailing_comma;
    for (uint32_t i = 0; i + 1 < count; ++i) {
        const TSNode child = ts_node_child(*arguments, i);
        if (ts_node_is_extra(child)) continue;
        const std::string_view kind = parsing::node_kind(child);
        if (kind == "(") continue;
        trailing_comma = kind == "," ? std::optional(child) : std::nullopt;
        if (!ts_node_is_named(child)) continue;
        has_arguments = true;
        if (kind == "keyword_argument") {
            // A second back_populates= would be a syntax error.
            const std::optional<TSNode> keyword = parsing::child_by_field(child, "name");
            if (keyword && parsing::node_text(*keyword, text) == "back_populates") return std::nullopt;
        }
    }

    const std::string keyword = "back_populates=\"" + counterpart + "\"";
    if (has_arguments && trailing_comma) {
        const TSPoint point = ts_node_end_point(*trailing_comma);
        const Position at{point.row, point.column};
        return TextEdit{{at, at}, " " + keyword + ","};
    }
    const TSPoint point = ts_node_start_point(closing);
    const Position at{point.row, point.column};
    return TextEdit{{at, at}, has_arguments ? ", " + keyword : keyword};
}

// The model the action is for: of the models named `model_name`, the one
// whose class name starts at `position`, or the first without a position.
const ModelInfo* find_model(const FixDocument& document, const std::string& model_name,
                            const std::optional<Position>& position) {
    for (const ModelInfo& m : document.models()) {
        if (m.name != model_name) continue;
        if (!position || Position{m.name_range.start_row, m.name_range.start_column} == *position) return &m;
    }
    return nullptr;
}

const RelationshipInfo* find_relationship(const ModelInfo& model, const std::string& rel_name) {
    auto it = model.relationships.find(rel_name);
    return it == model.relationships.end() ? nullptr : &it->second;
}

// A fix edit and, for the back_populates fixes, the counterpart it writes.
struct FixEdit {
    TextEdit edit;
    std::string counterpart;
};

// The partner that `rel` of the document's `model` is given.
std::optional<std::string> partner_of(const FixDocument& document, const ModelInfo& model, const RelationshipInfo& rel) {
    const auto at = static_cast<std::size_t>(&model - document.models().data());
    const std::map<std::string, std::string>& partners = document.partners(at, rel.target);
    const auto it = partners.find(rel.name);
    if (it == partners.end()) return std::nullopt;
    return it->second;
}

// The edit of action `action_id` for `model` (and its relationship
// `rel_name`), computed from the document's index now; none when it cannot be computed
// or would leave the text as it is.
std::optional<FixEdit> compute_fix_edit(const FixDocument& document, std::string_view action_id,
                                        const ModelInfo& model, const std::string& rel_name) {
    std::optional<FixEdit> fix;
    if (action_id == kAddTablenameAction) {
        if (auto edit = add_tablename_edit(document, model)) fix = FixEdit{std::move(*edit), {}};
    } else if (const RelationshipInfo* rel = find_relationship(model, rel_name)) {
        if (action_id == kRewriteCascadeAction) {
            if (rel->cascade_range) {
                if (auto edit = replace_literal(document.lines(), *rel->cascade_range, "all, delete-orphan")) {
                    fix = FixEdit{std::move(*edit), {}};
                }
            }
        } else if (action_id == kFixBackPopulatesAction || action_id == kAddBackPopulatesAction) {
            std::optional<std::string> counterpart = partner_of(document, model, *rel);
            if (!counterpart || !fits_in_string_literal(*counterpart)) return std::nullopt;
            std::optional<TextEdit> edit;
            if (action_id == kAddBackPopulatesAction) {
                edit = add_back_populates_edit(document, *rel, *counterpart);
            } else if (rel->back_populates_range) {
                edit = replace_literal(document.lines(), *rel->back_populates_range, *counterpart);
            }
            if (edit) fix = FixEdit{std::move(*edit), std::move(*counterpart)};
        }
    }
    if (!fix || !changes_text(document.lines(), fix->edit)) return std::nullopt;
    return fix;
}

WorkspaceEdit single_edit(const std::string& uri, TextEdit edit) {
    WorkspaceEdit out;
    out.changes[uri].push_back(std::move(edit));
    return out;
}

ActionData data_for(const FixDocument& document, std::string_view action_id, const ModelInfo& model,
                    std::optional<std::string> rel_name) {
    return ActionData{std::string(action_id), document.uri(), model.name, std::move(rel_name),
                      Position{model.name_range.start_row, model.name_range.start_column}};
}

// The counterpart that `rel` names by its back_populates, when that one
// lacks a back_populates of its own and its own partner is `rel`: the edit
// that adds it, in the counterpart's document.
struct CounterpartAddition {
    const FixDocument* document;
    const ModelInfo* model;
    const RelationshipInfo* rel;
    FixEdit fix;
};

// Whether a line of `range` holds `# noqa` in any form: such a line is left as it is.
bool touches_noqa_line(const FixDocument& document, const NodeRange& range) {
    for (uint32_t row = range.start_row; row <= range.end_row; ++row) {
        if (rules::line_has_noqa_marker(line_text(document.lines(), row))) return true;
    }
    return false;
}

std::optional<CounterpartAddition> add_to_counterpart(const FixDocument& document, const ModelInfo& model,
                                                      const RelationshipInfo& rel, const WorkspaceIndex& index) {
    if (!rel.back_populates || is_ambiguous_model_name(index, rel.target)) return std::nullopt;
    const std::optional<ModelLocation> location = index.models_by_name.get(rel.target);
    if (!location) return std::nullopt;
    const FixDocument* target_document = document.document_of(location->uri);
    if (!target_document) return std::nullopt;
    const ModelInfo* target =
        find_model(*target_document, rel.target, Position{location->range.start_row, location->range.start_column});
    if (!target) return std::nullopt;
    const RelationshipInfo* counterpart = find_relationship(*target, *rel.back_populates);
    // A counterpart pointing at another class is no partner of this relationship.
    if (!counterpart || may_pass_back_populates(*counterpart) || counterpart->target != model.name) {
        return std::nullopt;
    }
    if (touches_noqa_line(*target_document, counterpart->range)) return std::nullopt;
    std::optional<FixEdit> fix =
        compute_fix_edit(*target_document, kAddBackPopulatesAction, *target, counterpart->name);
    if (!fix || fix->counterpart != rel.name) return std::nullopt;
    return CounterpartAddition{target_document, target, counterpart, std::move(*fix)};
}

}  // namespace

std::vector<CodeAction> quick_fixes_for(const FixDocument& document, const Diagnostic& diagnostic,
                                        const WorkspaceIndex& index) {
    std::vector<CodeAction> actions;
    const rules::Rule* rule = rules::find_rule(diagnostic.code);
    const rules::QuickFix quick_fix = rule ? rule->quick_fix : rules::QuickFix::None;
    if (quick_fix == rules::QuickFix::None) return actions;
    auto add = [&](std::string title, bool preferred, const FixDocument& at, std::string_view action_id,
                   const ModelInfo& model, std::optional<std::string> rel_name, FixEdit fix) {
        CodeAction action = build_code_action(std::move(title), kQuickFixKind, preferred, diagnostic,
                                              data_for(at, action_id, model, std::move(rel_name)));
        action.edit = single_edit(at.uri(), std::move(fix.edit));
        actions.push_back(std::move(action));
    };
    using Spot = FixDocument::Spot;
    switch (quick_fix) {
        case rules::QuickFix::AddTablename:
            for (const FixDocument::Place& place : document.places_on_lines(Spot::ClassName, diagnostic.range)) {
                const ModelInfo& model = document.models()[place.model];
                auto fix = compute_fix_edit(document, kAddTablenameAction, model, {});
                if (!fix) continue;
                add("Add `__tablename__ = \"" + default_table_name(model.name) + "\"`", false, document,
                    kAddTablenameAction, model, std::nullopt, std::move(*fix));
            }
            break;
        case rules::QuickFix::FixBackPopulates:
            for (const FixDocument::Place& place : document.places_on_lines(Spot::BackPopulates, diagnostic.range)) {
                const ModelInfo& model = document.models()[place.model];
                const RelationshipInfo& rel = *place.rel;
                // The counterpart lacks back_populates: it gets the one
                // naming this relationship.
                if (auto addition = add_to_counterpart(document, model, rel, index)) {
                    std::string title = "Add `back_populates=\"" + rel.name + "\"` to `" + addition->model->name +
                                        "." + addition->rel->name + "`";
                    add(std::move(title), true, *addition->document, kAddBackPopulatesAction, *addition->model,
                        addition->rel->name, std::move(addition->fix));
                    continue;
                }
                auto fix = compute_fix_edit(document, kFixBackPopulatesAction, model, rel.name);
                if (!fix) continue;
                std::string title = "Fix `back_populates` to `" + fix->counterpart + "`";
                add(std::move(title), true, document, kFixBackPopulatesAction, model, rel.name, std::move(*fix));
            }
            break;
        case rules::QuickFix::RewriteCascade:
            for (const FixDocument::Place& place : document.places_on_lines(Spot::Cascade, diagnostic.range)) {
                const ModelInfo& model = document.models()[place.model];
                auto fix = compute_fix_edit(document, kRewriteCascadeAction, model, place.rel->name);
                if (!fix) continue;
                add("Rewrite cascade to `all, delete-orphan`", false, document, kRewriteCascadeAction, model,
                    place.rel->name, std::move(*fix));
            }
            break;
        case rules::QuickFix::None:
            break;
    }
    return actions;
}

std::vector<CodeAction> list_code_actions(const WorkspaceIndex& index, const CodeActionParams& params) {
    std::vector<CodeAction> actions;
    const std::optional<FixDocument> document = load_fix_document(index, params.uri);
    if (!document) return actions;

    for (const ContextDiagnostic& context : params.diagnostics) {
        if (!context.code_is_text || context.diagnostic.code.size() != 9 || document->models().empty()) continue;
        // Offers carry no edit: the resolution computes it afresh.
        for (CodeAction& action : quick_fixes_for(*document, context.diagnostic, index)) {
            action.edit.reset();
            actions.push_back(std::move(action));
        }
    }

    for (const ModelInfo& model : document->models()) {
        for (const auto& [key, rel] : model.relationships) {
            // A relationship taken from a base in another file is written
            // there; its range here is only the base's name in the header.
            if (rel.declared_elsewhere || may_pass_back_populates(rel) || !lines_overlap(rel.range, params.range)) {
                continue;
            }
            auto counterpart = partner_of(*document, model, rel);
            if (!counterpart) continue;
            actions.push_back(build_code_action("Add `back_populates=\"" + *counterpart + "\"`", kRefactorKind, true,
                                                std::nullopt,
                                                data_for(*document, kAddBackPopulatesAction, model, rel.name)));
        }
    }
    return actions;
}

// --- Resolution ----------------------------------------------------------------------

namespace {

// The URI must parse as an absolute URI (with a scheme).
bool is_parsable_uri(const std::string& text) {
    UriUriA parsed;
    const char* error_pos = nullptr;
    if (uriParseSingleUriA(&parsed, text.c_str(), &error_pos) != URI_SUCCESS) return false;
    const bool has_scheme = parsed.scheme.first != nullptr && parsed.scheme.afterLast != parsed.scheme.first;
    uriFreeUriMembersA(&parsed);
    return has_scheme && text.find('\0') == std::string::npos;
}

std::optional<WorkspaceEdit> resolve_edit(const std::string& uri, std::string_view action_id,
                                          const std::string& model_name, const std::string& rel_name,
                                          const std::optional<Position>& model_position,
                                          const WorkspaceIndex& index) {
    const std::optional<FixDocument> document = load_fix_document(index, uri);
    if (!document) return std::nullopt;
    const ModelInfo* model = find_model(*document, model_name, model_position);
    if (!model) return std::nullopt;
    std::optional<FixEdit> fix = compute_fix_edit(*document, action_id, *model, rel_name);
    if (!fix) return std::nullopt;
    return single_edit(uri, std::move(fix->edit));
}

}  // namespace

CodeAction resolve_code_action(const WorkspaceIndex& index, CodeAction action) {
    if (!action.data) return action;
    const ActionData* data = &*action.data;
    if (!is_parsable_uri(data->uri)) return action;
    const bool known = data->action_id == kAddTablenameAction || data->action_id == kFixBackPopulatesAction ||
                       data->action_id == kAddBackPopulatesAction || data->action_id == kRewriteCascadeAction;
    if (!known) return action;
    std::optional<WorkspaceEdit> edit = resolve_edit(data->uri, data->action_id, data->model_name,
                                                     data->rel_name.value_or(""), data->model_position, index);
    if (!edit) return action;
    action.edit = std::move(*edit);
    return action;
}

}  // namespace tavrik::features
