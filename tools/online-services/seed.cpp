// The records a new store starts with: notices of the message centre and the skills of the marketplace.
#include "secrets.hpp"
#include "services.hpp"

namespace online_services {
namespace {

// One notice; days_ago is counted back from the moment of seeding, not from a fixed date.
struct SeedMessage {
    const char *title;
    const char *body;
    int days_ago;
};

// The position decides the id, starting at 1, and ids also shift the creation time in
// Services::seed.
const SeedMessage seed_messages[] = {
    {"欢迎使用知舟", "感谢注册知舟！新用户赠送 2,000 积分，可在个人中心查看用量与订阅。", 0},
    {"研究速递上线", "每天为你推送经济、金融与管理领域的最新论文摘要，在会话标题栏点击「研究速递」即可查看。", 1},
    {"Skill 广场开放投稿", "你可以在 Skill 广场分享自己的 Skill 文件夹，审核通过后会展示在社区分类中。", 3},
    {"服务维护通知", "本周日凌晨 2:00–4:00 进行例行维护，期间模型服务可能短暂不可用。", 30},
};

struct SeedSkill {
    const char *name;
    const char *description;
    const char *scenario;
    const char *submitter;
    bool official;
    int downloads;
};

// Ordered from oldest to newest, because seed gives each later row a stamp one day younger.
// Descriptions carry no final full stop; skill_content adds it.
const SeedSkill seed_skills[] = {
    {"literature-review", "Drafts a structured literature review from a list of papers", "撰写论文综述、开题报告的文献部分时",
     "velmor", true, 1280},
    {"data-cleaning", "Cleans a CSV or Excel table: types, missing values, duplicates", "拿到一份杂乱的数据表、准备做回归之前", "velmor",
     true, 960},
    {"stata-helper", "Writes and explains Stata do-files for common econometric models", "需要跑 Stata 回归、做稳健性检验时", "velmor",
     true, 744},
    {"chart-maker", "Turns a table into publication-ready charts with matplotlib", "为论文或报告画图", "velmor", true, 512},
    {"pdf-extract", "Extracts text, tables and references from PDF papers", "整理 PDF 文献、提取表格数据时", "velmor", true, 1530},
    {"weekly-report", "Writes a weekly work report from notes and commits", "每周五写周报", "lin_wei", false, 88},
    {"latex-table", "Formats regression output as a LaTeX table", "把回归结果放进论文", "zhangsan", false, 143},
    {"policy-brief", "Condenses a research paper into a two-page policy brief", "向非专业读者介绍研究发现", "policy_lab", false, 37},
};

std::string skill_content(const SeedSkill &skill)
{
    // The leading std::string makes each + join text; two plain C strings could not be added. The
    // description appears twice, in the header and as the first paragraph.
    return std::string{"---\nname: "} + skill.name + "\ndescription: " + skill.description + "\n---\n\n# " + skill.name + "\n\n" +
           skill.description + ".\n\n## When to use\n\n" + skill.scenario + "\n\n## Steps\n\n1. Read what the user provided.\n"
           "2. Ask for anything missing.\n3. Produce the result and explain it briefly.\n";
}

}  // namespace

void Services::seed()
{
    // Held until the function returns, so the check for the marker and the inserts fall under one
    // lock.
    auto lock = m_db.lock();
    // The marker row makes later starts leave the store as it is, so edits to the tables above
    // reach new stores only.
    if (m_db.query_one("SELECT value FROM meta WHERE key = 'seeded'"))
        return;
    const auto start = now();
    std::int64_t id = 1;
    for (const auto &message : seed_messages) {
        // The extra minute per id keeps notices of the same day apart: the first lands 60 seconds
        // before the start, the second one day and 120 seconds before it.
        const auto created = start - message.days_ago * 86400 - id * 60;
        m_db.execute("INSERT INTO messages(id, title, body, created_at) VALUES(?, ?, ?, ?)",
                     {id, message.title, message.body, utc_timestamp(created)});
        ++id;
    }
    std::int64_t age = static_cast<std::int64_t>(std::size(seed_skills));
    for (const auto &skill : seed_skills) {
        // With eight skills, age runs from 8 down to 1, so the first is stamped eight days back
        // and the last one day back. The same stamp serves as created and updated.
        const auto stamp = record_time(start - age-- * 86400);
        m_db.execute("INSERT INTO skills(id, name, description, scenario, content, submitter, tags, downloads, created, updated) "
                     "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     {random_text(15, "abcdefghijklmnopqrstuvwxyz0123456789"), skill.name, skill.description, skill.scenario,
                      skill_content(skill), skill.submitter, skill.official ? R"(["official"])" : "[]",
                      std::int64_t{skill.downloads}, stamp, stamp});
    }
    // Written after both loops, so the marker is not there while records are still being added.
    m_db.execute("INSERT INTO meta(key, value) VALUES('seeded', ?)", {utc_timestamp(start)});
}

}  // namespace online_services
