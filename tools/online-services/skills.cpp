// The skills service (/skills-api): records of shared skills, in the manner of a PocketBase collection.
#include "secrets.hpp"
#include "services.hpp"
#include "skill_filter.hpp"
#include "text.hpp"

#include <algorithm>

namespace online_services {
namespace {

// Compared against the rest of the path in skills_route: an exact match addresses the whole
// collection, and this text followed by a slash and more addresses one record.
constexpr std::string_view collection = "/api/collections/skills/records";
// Counted in bytes, 5242880 of them, since it is compared with the size of a std::string.
constexpr std::size_t max_content = 5 * 1024 * 1024;
// The order is a contract. skill_json reads columns 0 to 9 by position and the listing reads seq
// at position 10, so a column added or moved here means changing those indexes too.
constexpr const char *columns = "id, name, description, scenario, content, submitter, tags, downloads, created, updated, seq";

Response records_error(int status, const std::string &message, const Json &data = Json::object())
{
    return json_response(status, {{"code", status}, {"message", message}, {"data", data}});
}

Json field_error(const std::string &code, const std::string &message) { return {{"code", code}, {"message", message}}; }

// Takes a record already built by skill_json, which guarantees that the keys looked up here exist
// and hold texts. Filtering therefore sees the same values the client gets.
SkillFields fields_of(const Json &record)
{
    SkillFields fields{record["name"], record["description"], record["scenario"], record["submitter"], {}};
    for (const auto &tag : record["tags"])
        if (tag.is_string())
            fields.tags.push_back(tag.get<std::string>());
    return fields;
}

// "-downloads,name": the keys to order by, each with its direction.
std::optional<std::vector<std::pair<std::string, bool>>> parse_sort(const std::string &sort)
{
    std::vector<std::pair<std::string, bool>> keys;
    std::string_view rest = sort;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto key = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        // Empty pieces are skipped, so an empty text or a stray comma gives no error, and a text
        // without keys leaves the records in seq order.
        if (key.empty())
            continue;
        const bool descending = key.front() == '-';
        if (key.front() == '-' || key.front() == '+')
            key.erase(0, 1);
        // The sign is already gone here, so "-downloads" is checked as "downloads". An unknown
        // key, or a sign standing alone, makes the whole sort invalid instead of being dropped.
        // The comparison in skills_route relies on this list, because it looks each key up in a
        // record.
        if (key != "downloads" && key != "name" && key != "created" && key != "updated")
            return std::nullopt;
        keys.emplace_back(key, descending);
    }
    return keys;
}

}  // namespace

Json Services::skill_json(const Row &row)
{
    // With exceptions turned off, unreadable tag text yields a discarded value. That is not an
    // array, so the record shows an empty list and the request still succeeds.
    auto tags = Json::parse(text(row[6]), nullptr, false);
    return {{"id", text(row[0])},
            {"collectionId", "skills"},
            {"collectionName", "skills"},
            {"name", text(row[1])},
            {"description", text(row[2])},
            {"scenario", text(row[3])},
            {"content", text(row[4])},
            {"submitter", text(row[5])},
            {"tags", tags.is_array() ? tags : Json::array()},
            {"downloads", integer(row[7])},
            {"created", text(row[8])},
            {"updated", text(row[9])}};
}

Response Services::skills_route(const Request &request, const std::string &rest)
{
    const std::string select = std::string{"SELECT "} + columns + " FROM skills";
    if (rest == collection) {
        if (request.method == "GET") {
            // Absent values fall back to page 1 with 30 records. Text that is not entirely a
            // number gives no value and is refused like a number out of range, so both are at
            // least 1 below and the division for totalPages cannot be by zero.
            auto page = parse_whole_number(request.query_value("page").value_or("1"));
            auto per_page = parse_whole_number(request.query_value("perPage").value_or("30"));
            if (!page || *page < 1 || !per_page || *per_page < 1 || *per_page > 500)
                return records_error(400, "Invalid page or perPage.");
            auto filter = SkillFilter::parse(request.query_value("filter").value_or(""));
            if (auto *reason = std::get_if<std::string>(&filter)) {
                // The precise reason goes only to the log; the client gets a general message.
                m_log("skills filter refused (" + *reason + "): " + request.query_value("filter").value_or(""));
                return records_error(400, "Something went wrong while processing your request. Invalid filter parameters.");
            }
            auto sort = parse_sort(request.query_value("sort").value_or(""));
            if (!sort)
                return records_error(400, "Something went wrong while processing your request. Invalid sort parameters.");
            // seq is carried beside each record because skill_json leaves it out, yet the sort
            // needs it to settle ties.
            std::vector<std::pair<Json, std::int64_t>> records;
            for (const auto &row : m_db.query(select + " ORDER BY seq"))
                records.emplace_back(skill_json(row), integer(row[10]));
            // The error alternative has already returned above, so std::get cannot throw here.
            // Filtering comes before counting and paging, which makes totalItems the number of
            // matches and not of stored rows.
            std::erase_if(records, [&](const auto &entry) { return !std::get<SkillFilter>(filter).matches(fields_of(entry.first)); });
            std::stable_sort(records.begin(), records.end(), [&](const auto &a, const auto &b) {
                // The first key whose values differ decides. With "-downloads,name", 9 downloads
                // come before 4, and two records with 4 each are ordered by name. If all keys tie,
                // the lower seq comes first, so pages keep a steady order between requests.
                for (const auto &[key, descending] : *sort) {
                    const auto &x = a.first[key];
                    const auto &y = b.first[key];
                    if (x == y)
                        continue;
                    return descending ? y < x : x < y;
                }
                return a.second < b.second;
            });
            const auto total = static_cast<std::int64_t>(records.size());
            Json items = Json::array();
            // With 45 matches, page 2 of 30 covers indexes 30 to 44, and totalPages is (45 + 29) /
            // 30 = 2. A page past the end gives an empty list with status 200, and no matches give
            // 0 pages.
            for (auto i = (*page - 1) * *per_page; i < total && i < *page * *per_page; ++i)
                items.push_back(records[static_cast<std::size_t>(i)].first);
            return json_response(200, {{"page", *page},
                                       {"perPage", *per_page},
                                       {"totalItems", total},
                                       {"totalPages", (total + *per_page - 1) / *per_page},
                                       {"items", items}});
        }
        if (request.method == "POST") {
            auto body = parse_json_object(request.body);
            if (!body)
                return records_error(400, "Failed to load the submitted data due to invalid formatting.");
            const auto name = trim(string_field(*body, "name"));
            const auto description = trim(string_field(*body, "description"));
            const auto scenario = trim(string_field(*body, "scenario"));
            // Unlike the other texts, content is stored as sent, with its outer whitespace; it is
            // trimmed only to test whether it is blank.
            const auto content = string_field(*body, "content");
            auto submitter = trim(string_field(*body, "submitter"));
            // Problems are gathered by field name instead of returning at the first, so the client
            // learns of all failing fields in one answer. Nothing is written unless this stays
            // empty.
            Json problems = Json::object();
            if (name.empty())
                problems["name"] = field_error("validation_required", "Missing required value.");
            else if (!std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }) ||
                     name.size() > 100)
                problems["name"] = field_error("validation_invalid_format", "Only letters, digits and \"-\" (at most 100).");
            if (description.empty())
                problems["description"] = field_error("validation_required", "Missing required value.");
            if (trim(content).empty())
                problems["content"] = field_error("validation_required", "Missing required value.");
            else if (content.size() > max_content)
                problems["content"] = field_error("validation_max_text_constraint", "Must be at most 5 MiB.");
            Json tags = Json::array();
            // Missing or null tags mean an empty list. A list with one non-text element is refused
            // whole, as is one containing "official", which a submission may not claim for itself.
            if (auto found = body->find("tags"); found != body->end() && !found->is_null()) {
                if (!found->is_array() || !std::all_of(found->begin(), found->end(), [](const Json &tag) { return tag.is_string(); }))
                    problems["tags"] = field_error("validation_invalid_value", "Must be a list of texts.");
                else if (std::any_of(found->begin(), found->end(), [](const Json &tag) { return tag == "official"; }))
                    problems["tags"] = field_error("validation_invalid_value", "Only the service marks official skills.");
                else
                    tags = *found;
            }
            if (!problems.empty())
                return records_error(400, "Failed to create record.", problems);
            if (submitter.empty())
                submitter = "anonymous";
            const std::string id = random_text(15, "abcdefghijklmnopqrstuvwxyz0123456789");
            // One stamp serves both columns, so a new record has equal created and updated times.
            const std::string stamp = record_time(now());
            // seq is not given here and is left to the database. Tags are stored as JSON text,
            // which skill_json parses back.
            m_db.execute("INSERT INTO skills(id, name, description, scenario, content, submitter, tags, downloads, created, updated) "
                         "VALUES(?, ?, ?, ?, ?, ?, ?, 0, ?, ?)",
                         {id, name, description, scenario, content, submitter, tags.dump(), stamp, stamp});
            m_log("skill submitted: " + name + " by " + submitter);
            // The row is read back so the answer has the same shape as a later GET.
            return json_response(200, skill_json(*m_db.query_one(select + " WHERE id = ?", {id})));
        }
        return records_error(405, "Method " + request.method + " is not allowed here.");
    }
    // The length test comes first: it keeps the index in range and demands at least one character
    // after the slash, so a path ending in the bare slash falls through to the last 404.
    if (rest.size() > collection.size() + 1 && rest.starts_with(collection) && rest[collection.size()] == '/') {
        const std::string id = rest.substr(collection.size() + 1);
        // The lookup precedes the method checks, so an unknown id answers 404 whatever the method.
        auto row = m_db.query_one(select + " WHERE id = ?", {id});
        if (!row)
            return records_error(404, "The requested resource wasn't found.");
        if (request.method == "GET")
            return json_response(200, skill_json(*row));
        if (request.method == "PATCH") {
            auto body = parse_json_object(request.body);
            if (!body)
                return records_error(400, "Failed to load the submitted data due to invalid formatting.");
            // One foreign key refuses the whole request before anything is written, even when
            // downloads is valid too.
            for (const auto &[key, value] : body->items())
                if (key != "downloads")
                    return records_error(400, "Only the download counter can be changed.");
            // An empty object passes the loop above and is caught here. A number written as 3.0 is
            // refused as well, because JSON parsing makes it a floating-point value.
            auto downloads = body->find("downloads");
            if (downloads == body->end() || !downloads->is_number_integer() || downloads->get<std::int64_t>() < 0)
                return records_error(400, "Failed to update record.",
                                     {{"downloads", field_error("validation_invalid_number", "Must be a whole number of at least 0.")}});
            // The value sent replaces the counter and is not added to it: sending 7 stores 7. The
            // updated time moves with it.
            m_db.execute("UPDATE skills SET downloads = ?, updated = ? WHERE id = ?", {downloads->get<std::int64_t>(), record_time(now()), id});
            return json_response(200, skill_json(*m_db.query_one(select + " WHERE id = ?", {id})));
        }
        return records_error(405, "Method " + request.method + " is not allowed here.");
    }
    return records_error(404, "The requested resource wasn't found.");
}

}  // namespace online_services
