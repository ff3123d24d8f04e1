// The scholar service (/scholar-api): seeded research digests, paper search and per-user preferences.
#include "services.hpp"
#include "text.hpp"

#include <ctime>
#include <set>

namespace online_services {
namespace {

using OrderedJson = nlohmann::ordered_json;

// One seeded record. It stores an age in days instead of a date, so the whole set moves along with
// the start date.
struct Paper {
    const char *title;
    const char *doi;
    const char *journal;
    std::vector<const char *> authors;
    const char *cn_summary;
    const char *abstract;
    const char *topic;
    int days_ago;  // the digest day the paper belongs to, counted back from the start date
};

// Built on the first call and shared by reference afterwards. Table order matters: it decides the
// order of papers and topics in a digest, and which search matches survive the limit. Each DOI
// must begin with the 15 characters that paper_json cuts off to form the id.
const std::vector<Paper> &papers()
{
    static const std::vector<Paper> list{
        {"Monetary Policy Transmission Through Shadow Banks", "10.1000/velmor.2026.001", "Journal of Finance",
         {"Li Wei", "Sarah Chen", "Tom Baker", "Ana Ruiz"},
         "研究发现货币政策收紧时，影子银行信贷扩张部分抵消了传统银行的收缩，削弱了政策传导效果。",
         "Abstract We show that tightening monetary policy shifts lending toward shadow banks, which offsets a large share of the contraction in bank credit and weakens transmission. Publication date: 2026. Available online 3 March 2026.",
         "货币政策", 0},
        {"Land Finance and Local Government Debt in China", "10.1000/velmor.2026.002", "Journal of Development Economics",
         {"Zhang Min", "Robert Lee"},
         "利用地级市面板数据，本文发现土地出让收入下降显著提高了地方政府隐性债务的融资成本。",
         "Using prefecture-level panel data, we find that falling land-transfer revenue significantly raises the financing cost of local government implicit debt.",
         "土地财政与房地产", 0},
        {"Difference-in-Differences with Staggered Adoption: A Practical Guide", "10.1000/velmor.2026.003", "Econometrica",
         {"Maria Gonzalez"},
         "",
         "Summary: This paper reviews recent estimators for staggered difference-in-differences designs, compares their assumptions and offers practical advice on event-study plots and inference with few treated clusters.",
         "因果推断", 0},
        {"Minimum Wage Increases and Automation", "10.1000/velmor.2026.004", "American Economic Review",
         {"David Park", "Emily Stone", "Hao Liu"},
         "最低工资上调使制造业企业更快采用自动化设备，低技能岗位的就业下降集中在可被替代的任务上。",
         "We link minimum wage changes to firm-level robot adoption and find faster automation in manufacturing firms exposed to higher wage floors.",
         "劳动经济学", 0},
        {"A Note on Reporting Standards", "10.1000/velmor.2026.005", "Management Science",
         {"Anonymous"},
         "待补充",
         "Publication date: 12 December 2026. Source: Management Science. This record has no abstract yet; the summary will be added when the publisher releases the full text of the article.",
         "公司治理", 0},
        {"Cadre Promotion and Local Economic Performance", "10.1000/velmor.2026.006", "American Political Science Review",
         {"Wang Jun", "Peter Hall"},
         "官员晋升激励与地方经济增长的关系在2012年后明显减弱，环境与民生指标的权重上升。",
         "We revisit the promotion tournament hypothesis and show that the link between growth and promotion weakened after 2012 as environmental and social indicators gained weight.",
         "官僚体制与干部管理", 1},
        {"Carbon Pricing and Firm Innovation", "10.1000/velmor.2026.007", "Journal of Environmental Economics and Management",
         {"Olivia Brown", "Chen Jie"},
         "碳排放交易试点显著增加了受管制企业的绿色专利申请，且效果在融资约束较小的企业中更强。",
         "Regulated firms in emissions-trading pilots file more green patents, especially when they face fewer financing constraints.",
         "环境与能源政策", 1},
        {"Machine Learning Forecasts of Inflation", "10.1000/velmor.2026.008", "Review of Economic Studies",
         {"Nina Patel"},
         "",
         "Random forests and boosted trees improve inflation forecasts at horizons beyond one year, mainly by capturing nonlinear effects of commodity prices and labour-market slack on core inflation.",
         "机器学习与经济学", 1},
        {"Digital Payments and Household Consumption", "10.1000/velmor.2026.009", "Journal of Financial Economics",
         {"Zhou Lin", "Mark Wilson", "Sara Kim"},
         "移动支付普及提高了农村家庭的消费平滑能力，尤其是在遭受收入冲击之后。",
         "Mobile payment adoption improves consumption smoothing of rural households after income shocks.",
         "金融科技", 3},
        {"Tariffs, Supply Chains and Export Diversion", "10.1000/velmor.2026.010", "Journal of International Economics",
         {"James Wright", "Liu Yang"},
         "关税冲击导致出口在第三国之间转移，供应链重组使最终进口国的实际关税负担降低约三分之一。",
         "Tariff shocks divert exports through third countries; supply-chain reorganisation lowers the effective tariff burden by about a third.",
         "国际贸易", 3},
    };
    return list;
}

// A paper is tied to its journal by the name text alone, so spelling has to agree with the paper
// table for a saved preference to match.
struct Journal {
    const char *name;
    const char *field;
};

// The last two entries have no paper in the table, so a user who prefers only those gets a digest
// without topics.
const std::vector<Journal> &journals()
{
    static const std::vector<Journal> list{
        {"American Economic Review", "economics"},
        {"Econometrica", "economics"},
        {"Review of Economic Studies", "economics"},
        {"Journal of Development Economics", "economics"},
        {"Journal of International Economics", "economics"},
        {"Journal of Finance", "finance"},
        {"Journal of Financial Economics", "finance"},
        {"Management Science", "management"},
        {"American Political Science Review", "political_science"},
        {"Journal of Environmental Economics and Management", "environmental"},
        {"China Economic Review", "china_development"},
        {"Public Administration Review", "public_administration"},
    };
    return list;
}

// Converts a date to whole days since 1970-01-01 in UTC, so that 1970-01-02 gives 1. Anything
// other than a real calendar date in the exact YYYY-MM-DD form gives nullopt.
std::optional<std::int64_t> day_number(const std::string &date)
{
    // strptime by itself would accept single-digit months and ignore trailing text, so the length
    // and dash positions are fixed first.
    if (date.size() != 10 || date[4] != '-' || date[7] != '-')
        return std::nullopt;
    // Zeroed because strptime fills in only the fields named by the format, while timegm also
    // reads the hours, minutes and seconds.
    std::tm parts{};
    if (!strptime(date.c_str(), "%Y-%m-%d", &parts))
        return std::nullopt;
    // timegm reads the fields as UTC, independent of the machine's time zone. It also normalises
    // overflowing days: 2026-02-30 becomes 2 March, so the text made from the result no longer
    // equals the input.
    const std::time_t seconds = timegm(&parts);
    if (utc_date(seconds) != date)  // 2026-02-30 and the like
        return std::nullopt;
    // The time is midnight UTC, so the division is exact, for dates before 1970 as well.
    return seconds / 86400;
}

// The date is passed in because a paper knows only its age. The id is the tail of the DOI:
// 10.1000/velmor.2026.001 becomes 2026.001.
OrderedJson paper_json(const Paper &paper, const std::string &date)
{
    // Starting from an explicit array makes a paper without authors yield [] instead of null.
    OrderedJson authors = OrderedJson::array();
    for (const char *author : paper.authors)
        authors.push_back(author);
    return {{"id", std::string{paper.doi}.substr(std::string_view{"10.1000/velmor."}.size())},
            {"title", paper.title},
            {"url", std::string{"https://doi.org/"} + paper.doi},
            {"doi", paper.doi},
            {"journal", paper.journal},
            {"authors", authors},
            {"cn_summary", paper.cn_summary},
            {"abstract", paper.abstract},
            {"topic", paper.topic},
            {"date", date}};
}

// Writes compact JSON with keys in insertion order. Chinese text stays as UTF-8 instead of being
// escaped, and invalid bytes become replacement characters where the default handler would throw.
Response ordered(int status, const OrderedJson &value)
{
    return text_response(status, "application/json", value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

}  // namespace

// Matches rest exactly against each route, so a trailing slash ends in the 404 at the bottom. Bad
// input is answered with a 4xx response before any work is done. The preferences saved through
// /api/topics are what /api/digest later uses as filters.
Response Services::scholar_route(const Request &request, const std::string &rest)
{
    // The result is dereferenced unchecked, so m_today has to be a valid YYYY-MM-DD date. All
    // paper dates are counted back from it.
    const auto today = *day_number(m_today);
    auto paper_date = [&](const Paper &paper) { return utc_date((today - paper.days_ago) * 86400); };
    // Returns the 405 to send, or nullopt when the route may go on. /api/topics doesn't use it
    // because it also accepts POST.
    auto only_get = [&]() -> std::optional<Response> {
        if (request.method != "GET")
            return gateway_error(405, "Method " + request.method + " is not allowed on " + request.path);
        return std::nullopt;
    };

    if (rest == "/api/digest/dates") {
        if (auto refused = only_get())
            return std::move(*refused);
        // The set removes duplicates and sorts ages upwards, so the newest date comes first. The
        // seeded ages 0, 1 and 3 give three dates: today, yesterday and three days ago.
        std::set<int> days;
        for (const auto &paper : papers())
            days.insert(paper.days_ago);
        OrderedJson dates = OrderedJson::array();
        for (int days_ago : days)
            dates.push_back(utc_date((today - days_ago) * 86400));
        return ordered(200, {{"dates", dates}});
    }
    if (rest == "/api/digest") {
        if (auto refused = only_get())
            return std::move(*refused);
        // This date is the last day of the window, and days counts backwards from it, including
        // the date itself.
        const auto date = request.query_value("date").value_or(m_today);
        const auto day = day_number(date);
        if (!day)
            return gateway_error(400, "date must be a calendar date as YYYY-MM-DD");
        const auto days = parse_whole_number(request.query_value("days").value_or("7"));
        if (!days || *days < 1 || *days > 31)
            return gateway_error(400, "days must be between 1 and 31");
        // An empty set means no filter. A request without a user, or for a user with nothing
        // saved, therefore sees every paper in the window.
        std::set<std::string> wanted_topics;
        std::set<std::string> wanted_journals;
        if (auto user = request.query_value("user_id"); user && !user->empty()) {
            if (auto row = m_db.query_one("SELECT topics, journals FROM scholar_preferences WHERE user_id = ?", {*user})) {
                // Only the topic name takes part in filtering; the saved keywords are not
                // consulted here.
                for (const auto &topic : Json::parse(text((*row)[0])))
                    wanted_topics.insert(string_field(topic, "name"));
                // get throws on anything but a string, which is why the POST branch below refuses
                // other entries before saving.
                for (const auto &journal : Json::parse(text((*row)[1])))
                    wanted_journals.insert(journal.get<std::string>());
            }
        }
        // An explicit object makes an empty digest come out as {} instead of null.
        OrderedJson topics = OrderedJson::object();
        for (const auto &paper : papers()) {
            // Age is the number of days from the paper to the requested date. With date set to
            // today and days=2, papers aged 0 and 1 stay and one aged 3 is dropped. With date set
            // to yesterday, today's papers get -1 and are left out as still to come.
            const auto age = *day - (today - paper.days_ago);
            if (age < 0 || age >= *days)
                continue;
            if (!wanted_topics.empty() && !wanted_topics.contains(paper.topic))
                continue;
            // Both filters must pass: a paper on a wanted topic is still dropped if its journal
            // isn't among the wanted ones.
            if (!wanted_journals.empty() && !wanted_journals.contains(paper.journal))
                continue;
            // The first paper of a topic creates a null entry, which push_back turns into an
            // array. Topics thus appear in the order of their first matching paper.
            topics[paper.topic].push_back(paper_json(paper, paper_date(paper)));
        }
        return ordered(200, {{"date", date}, {"topics", topics}});
    }
    if (rest == "/api/papers/search") {
        if (auto refused = only_get())
            return std::move(*refused);
        // Trimming comes before the empty check, so a query of blanks gets a 400 instead of being
        // searched for.
        const auto query = trim(request.query_value("q").value_or(""));
        if (query.empty())
            return gateway_error(400, "q must not be empty");
        const auto limit = parse_whole_number(request.query_value("limit").value_or("50"));
        if (!limit || *limit < 1 || *limit > 200)
            return gateway_error(400, "limit must be between 1 and 200");
        OrderedJson found = OrderedJson::array();
        for (const auto &paper : papers()) {
            // The newlines keep fields apart, so a phrase can't match across the end of a title
            // and the start of an abstract.
            std::string haystack = std::string{paper.title} + "\n" + paper.abstract + "\n" + paper.cn_summary + "\n" + paper.journal;
            for (const char *author : paper.authors)
                haystack += std::string{"\n"} + author;
            // Once the limit is reached, later matches are passed over. There is no ranking:
            // limit=1 returns the first match in table order.
            if (contains_ignoring_case(haystack, query) && static_cast<std::int64_t>(found.size()) < *limit)
                found.push_back(paper_json(paper, paper_date(paper)));
        }
        return ordered(200, found);
    }
    if (rest == "/api/journals") {
        if (auto refused = only_get())
            return std::move(*refused);
        OrderedJson list = OrderedJson::array();
        for (const auto &journal : journals())
            list.push_back({{"name", journal.name}, {"field", journal.field}});
        return ordered(200, list);
    }
    if (rest == "/api/topics") {
        // Checked before the method, so an unsupported method without user_id gets 400, not 405.
        const auto user = request.query_value("user_id").value_or("");
        if (user.empty())
            return gateway_error(400, "user_id is required");
        if (request.method == "GET") {
            // A user with nothing saved gets 200 with two empty lists, not an error.
            auto row = m_db.query_one("SELECT topics, journals FROM scholar_preferences WHERE user_id = ?", {user});
            return json_response(200, {{"topics", row ? Json::parse(text((*row)[0])) : Json::array()},
                                       {"preferred_journals", row ? Json::parse(text((*row)[1])) : Json::array()}});
        }
        if (request.method == "POST") {
            auto body = parse_json_object(request.body);
            const auto shape = "the body must be {topics: [{name, keywords}], preferred_journals: [names]}";
            if (!body)
                return gateway_error(400, shape);
            // The default applies only to a missing key. An explicit null is kept as null and
            // fails the array check below.
            Json topics = body->value("topics", Json::array());
            Json journals_list = body->value("preferred_journals", Json::array());
            if (!topics.is_array() || !journals_list.is_array())
                return gateway_error(400, shape);
            // Topics are rebuilt with just name and keywords, so other fields a client sends are
            // not stored. Missing keywords become an empty list.
            Json kept = Json::array();
            for (const auto &topic : topics) {
                if (!topic.is_object() || string_field(topic, "name").empty())
                    return gateway_error(400, shape);
                kept.push_back({{"name", string_field(topic, "name")}, {"keywords", topic.value("keywords", Json::array())}});
            }
            // Every entry is checked before the database is touched, so a refused body leaves the
            // earlier preferences as they were.
            for (const auto &journal : journals_list)
                if (!journal.is_string())
                    return gateway_error(400, shape);
            // Both lists are replaced together and nothing is merged: a body with only topics
            // clears the saved journals. Replacing the old row relies on user_id being a unique
            // key.
            m_db.execute("INSERT OR REPLACE INTO scholar_preferences(user_id, topics, journals) VALUES(?, ?, ?)",
                         {user, kept.dump(), journals_list.dump()});
            return json_response(200, {{"success", true}});
        }
        return gateway_error(405, "Method " + request.method + " is not allowed on " + request.path);
    }
    return gateway_error(404, "No such route: " + request.method + " " + request.path);
}

}  // namespace online_services
