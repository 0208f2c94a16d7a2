/*
 * Keeps the texts of the demonstration notes in two compile-time tables, one for active and one
 * for archived notes, and joins them into a single list of DemoNote on first request. A row
 * carries only title, body and age; its state comes from the table it is in and its colour from
 * its position there. The list keeps table order, and insert_demo_notes numbers the notes as it
 * walks it, so moving a row changes its stored sort order as well as its colour. Ages become
 * timestamps only at insertion.
 */
#include "demo_notes.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace quillery::demofill {
namespace {

// A table row made of views and a number, so that both tables can be constexpr. The views point
// into string literals, which live as long as the program, so a row owns nothing. Rows are written
// by position as title, body, age: swapping the first two would still compile and silently
// exchange the texts.
struct Text {
    // Stored unsealed, since insert_demo_notes seals only the body. The "[Archived] " prefix in
    // the second table is plain text and does not set the state.
    std::string_view title;
    // A raw string literal that ends only at )md", so quotes, backticks and parentheses such as
    // minmax(220px, 1fr) need no escaping. Its line breaks are part of the note. Indenting a
    // continuation line to match the code would put those spaces into the Markdown, where they can
    // turn text into a nested list or a code block.
    std::string_view body;
    // Whole days back from the one moment that insert_demo_notes uses for the entire run. Creation
    // lies this many days back, the last update four hours for each day of age, and archiving half
    // the days, rounded down. An active row with 2 is created 48 hours and updated 8 hours ago; an
    // archived row with 45 is archived 22 days ago. Keep it at zero or above, since a negative age
    // would put the note in the future.
    std::int64_t age_days;
};

// Ages are days before the run; several notes share a day on purpose so the
// lists show ties broken by update time.
constexpr std::array<Text, 40> active_notes{{
    {"Sprint priorities this week 🚀",
     R"md(## Must land
- [ ] Finish the dock hover animation
- [ ] Fix autosave race when closing a card
- [x] Ship the colour picker
## Nice to have
- [ ] Faster search on large note sets)md",
     1},
    {"Startup performance findings ⚡",
     R"md(# Cold start
Measured over 20 runs on a mid-range laptop.
1. Database open and schema check: `4 ms`
2. First window shown: `180 ms`
3. Notes listed and painted: `95 ms`
Biggest win left: load the page scripts lazily.)md",
     2},
    {"Database architecture notes 🧱",
     R"md(One SQLite file with WAL and synchronous NORMAL.
- `notes` holds titles in plain text and sealed bodies
- `settings` is a key-value table
- `deleted_note_undo` keeps a note for the undo window
Every statement is prepared per call; no statement cache.)md",
     3},
    {"IPC command bridge design 🔌",
     R"md(## Request
Pages call one command by name with a JSON object of arguments.
## Response
A JSON result, or the error's user-facing text as a JSON string.
```json
{ "cmd": "update_note", "args": { "id": "..." } }
```)md",
     4},
    {"Encryption at rest notes 🔐",
     R"md(- Every body is sealed before it touches the disk
- Empty bodies are stored as empty blobs
- Locked notes add AES-256-GCM under the vault data key
- Nonces are 12 random bytes, never reused
Titles stay plain text so the lists can render without a key.)md",
     5},
    {"UI polish backlog ✨",
     R"md(• Soften the card shadow in dark mode
• Align the toolbar icons to the 4 px grid
• Animate the archive toast out, not just in
• Make the empty state friendlier
• Check focus rings on every button)md",
     6},
    {"Keyboard shortcut reference 📋",
     R"md(## Global
- `Alt+Shift+N` new note in the dock
- `Alt+Shift+A` open All Notes
## In a card
- `Esc` close the note
- `Ctrl+K` insert a link
- `/` open the command menu)md",
     1},
    {"API design guidelines 📐",
     R"md(1. Commands are lower-case verbs with underscores
2. Arguments are one JSON object, keys in snake case
3. Errors carry a sentence a user can act on
4. Never return a sealed body to a page
5. Emit an event after every change so other windows refresh)md",
     2},
    {"Visual design guidelines 🎨",
     R"md(# Colour
Six note colours, each with a light and a dark variant.
# Type
One sans family for text and one monospace family for code.
Spacing follows an 8 px rhythm; cards use a 12 px radius.)md",
     7},
    {"Incident report template 🚨",
     R"md(## Summary
What happened, in two sentences.
## Impact
Who was affected and for how long.
## Timeline
- detection
- mitigation
- resolution
## Follow-ups
- [ ] Owner and due date for each action)md",
     8},
    {"Security review checklist 🔒",
     R"md(- [x] Bodies sealed at rest
- [x] PIN derived with Argon2id, 64 MiB, 3 passes
- [ ] Throttle wrong PIN attempts across restarts
- [ ] Zero key material after use
- [ ] Pages cannot navigate to other origins
- [ ] No secrets in logs)md",
     9},
    {"Release checklist ✅",
     R"md(1. Bump the version in one place
2. Run the full test suite on a clean clone
3. Build the installer and check its SHA-256
4. Publish the manifest last
- [ ] Update the changelog
- [ ] Smoke test an upgrade from the previous version)md",
     10},
    {"Git cheat sheet 🌿",
     R"md(```bash
git switch -c feature/dock-hover
git rebase main
git commit --fixup HEAD~1
git rebase -i --autosquash main
```
Use `git reflog` when a rebase goes wrong.)md",
     11},
    {"SQL cheat sheet 📊",
     R"md(```sql
SELECT state, COUNT(*) FROM notes GROUP BY state;
PRAGMA journal_mode;
VACUUM;
```
`EXPLAIN QUERY PLAN` shows whether an index is used.)md",
     12},
    {"CSS layout cheat sheet 💅",
     R"md(- `display: grid` with `grid-template-columns: repeat(auto-fill, minmax(220px, 1fr))`
- `gap` instead of margins between cards
- `inset: 0` to stretch an overlay
- `clamp()` for fluid font sizes)md",
     13},
    {"Weekly planning meeting 📅",
     R"md(## Attendees
Product, design, two developers.
## Decisions
- Vault ships behind a setting first
- Markdown export moves to next sprint
## Actions
- [ ] Draft the PIN onboarding copy
- [x] Book the usability session)md",
     14},
    {"Daily stand-up notes 💬",
     R"md(Yesterday: fixed the card resize flicker.
Today: wire the search box to the scored search.
Blocked: waiting on the new icon set from design.
Next: pair with QA on the archive tab regressions.)md",
     2},
    {"Customer feedback digest 📣",
     R"md(• "I love that notes stay out of the way until I need them."
• "Please add a way to pin a note above other windows."
• "Dark mode contrast is too low on the archive tab."
• "Export to Markdown would help me move notes into docs.")md",
     15},
    {"Test strategy for the store 🧪",
     R"md(# Layers
1. Unit tests for sealing, times and ids
2. Store tests on a temporary database
3. End-to-end tests that drive the real windows
Every test gets its own data folder; nothing touches real user files.)md",
     16},
    {"Memory profiling results 🧠",
     R"md(- Idle with the dock collapsed: 38 MB
- 500 notes listed: 52 MB
- After closing All Notes: back to 40 MB
No leak found after 1,000 open and close cycles of a floating note.)md",
     17},
    {"Search scoring ideas 🔍",
     R"md(## Signals
- title match beats body match
- whole-word match beats prefix match
- recent notes break ties
## Open question
Should archived notes appear at all while searching from the dock?)md",
     18},
    {"Dock placement edge cases 📏",
     R"md(- [x] Monitor unplugged while the dock is expanded
- [x] Taskbar moved to the left edge
- [ ] Mixed scaling, 100% and 150% side by side
- [ ] Work area changes while a toast is showing)md",
     19},
    {"Backup file format 💾",
     R"md(The backup is indented JSON with a version, an export time and the notes.
```json
{ "version": "1.0", "exported_at": "...", "notes": [] }
```
Import accepts at most 10 MiB and 10,000 notes.)md",
     20},
    {"Vault PIN flow 🔢",
     R"md(1. User picks a four-digit PIN
2. We show the recovery key once and ask them to save it
3. The data key is wrapped twice, under the PIN and the recovery key
4. Wrong PINs wait longer each time)md",
     21},
    {"Bug triage rules 🐛",
     R"md(- **P0**: data loss or a crash on start, fix today
- **P1**: a main feature broken, fix this sprint
- **P2**: annoying but has a workaround
- **P3**: polish
Label every report with the area: `store`, `shell`, `pages`.)md",
     22},
    {"Code review etiquette 👀",
     R"md(Review the change, not the person.
• Ask questions before asserting
• Separate blocking comments from nits
• Approve once the blocking comments are answered)md",
     23},
    {"Accessibility pass ♿",
     R"md(- [ ] Every icon button has an accessible name
- [ ] Focus order follows the visual order
- [x] Colour contrast at least 4.5:1 for text
- [ ] Reduced motion turns off the fan-out animation)md",
     3},
    {"Error message style guide 📝",
     R"md(Say what happened and what the user can do next.
1. Short lower-case phrases for invalid input
2. Whole sentences for vault messages
3. Never show a stack trace or an error code alone)md",
     24},
    {"Build and CI setup 🔧",
     R"md(```bash
cmake -S . -B build -G Ninja
cmake --build build
ctest --test-dir build --output-on-failure
```
CI runs the same script on a clean clone.)md",
     25},
    {"Autosave timing notes ⏳",
     R"md(Saving 250 ms after the last keystroke feels instant and keeps writes low.
- Typing bursts cause one write, not dozens
- Closing a card flushes a pending save at once)md",
     26},
    {"Weekend grocery run 🛒",
     R"md(- [ ] Oat milk
- [ ] Eggs
- [ ] Spinach
- [x] Coffee beans
- [ ] Sourdough bread
- [ ] Lemons
- [ ] Greek yoghurt
- [ ] Tomatoes and basil for the pasta
- [ ] Dish soap)md",
     27},
    {"Home chores rotation 🧹",
     R"md(1. Monday: laundry
2. Wednesday: vacuum the living room
3. Friday: clean the bathroom
4. Sunday: water the plants and take out the recycling
5. First of the month: change the bed sheets and descale the kettle)md",
     28},
    {"Meal plan for the week 🥗",
     R"md(## Lunches
- Lentil soup
- Chicken wraps
## Dinners
- Pasta with roasted vegetables
- Salmon, rice and greens
- Homemade pizza on Friday
- Leftovers night on Sunday, nothing new cooked)md",
     29},
    {"Coffee brewing recipes ☕",
     R"md(## Pour-over
15 g coffee, 250 g water at 94 °C, 3 minutes total.
## French press
30 g coarse coffee, 500 g water, steep 4 minutes, press gently.)md",
     1},
    {"Packing list for the trip 🧳",
     R"md(- [x] Passport
- [ ] Phone charger and adapter
- [ ] Rain jacket
- [ ] Walking shoes
- [ ] Headphones
- [ ] Toiletries
- [ ] Printed copy of the hotel booking
- [ ] Snacks for the train)md",
     30},
    {"Exercise routine for weekdays 🏃",
     R"md(• 10 minutes of mobility every morning
• Run 5 km on Tuesday and Thursday
• Strength work on Monday and Friday
• Stretch before bed
• Long walk on Sunday, no phone, at least an hour)md",
     0},
    {"Desk ergonomics setup 🪑",
     R"md(- Top of the monitor at eye level
- Elbows at 90 degrees
- Feet flat on the floor
- Look away from the screen every 20 minutes
- Keyboard close enough that the shoulders stay relaxed)md",
     31},
    {"Books to read next 📚",
     R"md(1. A book on designing data-intensive systems
2. A classic on the pragmatic side of programming
3. Something on writing clear technical prose
4. A novel for the holidays)md",
     32},
    {"Podcast episode ideas 🎧",
     R"md(- Why local-first software matters
- Keeping a desktop app small and fast
- Encryption that users never notice
- Lessons from a year of shipping every week)md",
     33},
    {"Quotes worth keeping 💭",
     R"md("Simplicity is prerequisite for reliability."

"Make it work, make it right, make it fast."

"The best code is no code at all."

"Write it down before you forget it.")md",
     34},
}};

// The 10 has to match the number of rows. One row too many fails to compile, but one too few
// leaves a last element with empty texts and age 0, which would become an empty archived note; the
// same goes for the 40 of active_notes. Ages here start at 45 while the active ones end at 34, so
// every archived note is older than the active ones. Rows need not be sorted by age.
constexpr std::array<Text, 10> archived_notes{{
    {"[Archived] Spring sprint retrospective 🔁",
     R"md(## Went well
- Shipped the dock on time
- Fewer bugs reached testers
## To improve
- Estimates were too optimistic
- Reviews waited too long
- Release notes were written at the last minute)md",
     45},
    {"[Archived] Schema migration guide 🧭",
     R"md(Old databases lack the `is_locked` column.
```sql
ALTER TABLE notes ADD COLUMN is_locked INTEGER NOT NULL DEFAULT 0;
```
The migration runs at every start and is harmless on new files.)md",
     60},
    {"[Archived] Colour picker feature 🎨",
     R"md(- [x] Six colours with light and dark variants
- [x] Colour dots on every card
- [x] Cycle colours with a shortcut
Done and shipped; kept for reference.)md",
     50},
    {"[Archived] Early dock prototypes 🧩",
     R"md(# Prototype A
A floating button that opened a list. Too easy to lose.
# Prototype B
A strip on the screen edge that fans out cards. This one won.)md",
     55},
    {"[Archived] Tray menu prototype 🪄",
     R"md(First sketch of the tray menu:
1. New note
2. All Notes
3. Settings
4. Quit
Later grew to eight items, with floating notes, the dock reset, help and the update check.)md",
     65},
    {"[Archived] Launch marketing copy 📰",
     R"md(Your notes, right at the edge of your screen.
Private by default: every note is encrypted on your own machine.
No account, no cloud, no tracking.)md",
     70},
    {"[Archived] OS version compatibility check 🧮",
     R"md(- [x] Current release, 64-bit
- [x] Previous release, 64-bit
- [x] High contrast theme
- [x] 200% scaling
All passed before the first beta; the old 32-bit build was dropped.)md",
     75},
    {"[Archived] Conferences attended 🎤",
     R"md(• Local developer meetup, spring
• Desktop apps summit, autumn
• Security workshop on key management
Slides and notes from each talk are in the shared folder.)md",
     80},
    {"[Archived] Old office network 📡",
     R"md(The old office moved out in March.
- Guest network was on the second floor
- The printer needed a manual driver
Nothing here is still valid; kept only for history.)md",
     85},
    {"[Archived] Holiday gift list 🎁",
     R"md(- [x] Mum: a cookbook
- [x] Dad: a new wallet
- [x] Sam: a board game
- [x] Alex: headphones
- [x] Kim: a plant for the balcony
All bought and wrapped before the 20th.)md",
     90},
}};

}  // namespace

// Hands out a reference to one shared, read-only list, so run can ask for its size and
// insert_demo_notes can loop over it without a copy. The reference stays valid until static
// objects are destroyed at program end.
const std::vector<DemoNote>& demo_notes() {
    // The lambda runs once, on the first call, even if several threads arrive together; later
    // calls skip it. run asks for the size before it starts its clock, so the reported insertion
    // time leaves out the building of this list.
    static const std::vector<DemoNote> notes = [] {
        std::vector<DemoNote> out;
        // Room for 40 + 10 = 50 elements at once, so push_back does not have to move notes already
        // built. Taken from the table sizes, it follows when rows are added.
        out.reserve(active_notes.size() + archived_notes.size());
        // The colour follows the place within the note's own state group.
        auto add = [&](const auto& group, NoteState state) {
            // The two arrays differ in type because their lengths differ, so the generic lambda is
            // instantiated for each. The index restarts at 0 in both, which gives the first row of
            // either table the same colour.
            for (std::size_t i = 0; i < group.size(); ++i) {
                const Text& t = group[i];
                // The remainder wraps the row number into the palette, so a table longer than the
                // palette starts over at its first colour; the palette must not be empty, as a
                // remainder by zero is undefined. The braces fill DemoNote by position, so the
                // values must keep the order of its members. A view does not convert to
                // std::string implicitly, hence the explicit copies.
                out.push_back({std::string(t.title), std::string(t.body),
                               std::string(kNoteColors[i % kNoteColors.size()]), t.age_days, state});
            }
        };
        // Active notes take places 0 to 39 and archived ones 40 to 49, the order the header
        // promises. Swapping the two calls would change the insertion order but not the stored
        // sort orders, which are counted per state.
        add(active_notes, NoteState::Active);
        add(archived_notes, NoteState::Archived);
        return out;
    }();
    return notes;
}

}  // namespace quillery::demofill
