// The engineering test command's amusements, run under TEST only: a lunch place chosen by criteria, the magic
// 8-ball and the terminal's text attributes and colours.
#include "commands/test.h"

#include "engine/cli.h"

#include <strings.h>
#include <sys/random.h>

#include <cstddef>
#include <vector>

namespace cmdpost::test {

namespace {

// A word that Lunch accepts and the bits a place must have for it; words compare whole and
// case-blind, so "$$" matches only "$$" and never "$".
struct Criterion {
    const char *pcWord;
    DWORD dwMask;
};
// The first twenty are single requirements; "quick" is fast and near together.
constexpr Criterion kCriteria[] = {
    {"fast", 0x1},          {"near", 0x2},          {"$", 0x4},           {"$$", 0x8},
    {"$$$", 0x10},          {"american", 0x20},     {"chinese", 0x40},    {"mexican", 0x80},
    {"sushi", 0x100},       {"outside", 0x200},     {"buffet", 0x400},    {"sitdown", 0x800},
    {"pickup", 0x1000},     {"nearicecream", 0x2000}, {"nearcoffee", 0x4000}, {"monday", 0x8000},
    {"tuesday", 0x10000},   {"wednesday", 0x20000}, {"thursday", 0x40000}, {"friday", 0x80000},
    {"quick", 0x3},
};
// Index of the first combined criterion: the error list prints entries 0 to 19 each followed by a
// comma, then entry 20 ("quick") to close the line, so an added criterion must keep this count and
// that order.
constexpr size_t kSingleCriteria = 20;

// Each bit here equals the mask of the criterion word of the same meaning (FAST is "fast" 0x1,
// CHEAP is "$" 0x4, MON is "monday" 0x8000), which is what lets a place's mask be tested directly
// against the criteria ORed together.
enum : DWORD {
    FAST = 0x1, NEAR = 0x2, CHEAP = 0x4, MID = 0x8, DEAR = 0x10, AMERICAN = 0x20, CHINESE = 0x40, MEXICAN = 0x80,
    SUSHI = 0x100, OUTSIDE = 0x200, BUFFET = 0x400, SITDOWN = 0x800, PICKUP = 0x1000, ICECREAM = 0x2000,
    COFFEE = 0x4000, MON = 0x8000, TUE = 0x10000, WED = 0x20000, THU = 0x40000, FRI = 0x80000,
    WEEKDAYS = MON | TUE | WED | THU | FRI,
};

// A place and every quality it offers, built from the bits above; a place qualifies when its mask
// holds every bit the chosen words require, and extra bits never disqualify it.
struct Place {
    const char *pcName;
    DWORD dwMask;
};
constexpr Place kPlaces[] = {
    {"The Corner Grill", FAST | NEAR | CHEAP | AMERICAN | SITDOWN | WEEKDAYS},
    {"Burger Barn", FAST | NEAR | CHEAP | AMERICAN | PICKUP | ICECREAM | WEEKDAYS},
    {"Golden Dragon", MID | CHINESE | SITDOWN | BUFFET | WEEKDAYS},
    {"Wok Express", FAST | NEAR | CHEAP | CHINESE | PICKUP | WEEKDAYS},
    {"Taqueria del Sol", FAST | CHEAP | MEXICAN | OUTSIDE | PICKUP | WEEKDAYS},
    {"Casa Verde", MID | MEXICAN | SITDOWN | OUTSIDE | COFFEE | MON | WED | FRI},
    {"Sushi Bar Kaze", MID | SUSHI | SITDOWN | NEAR | WEEKDAYS},
    {"Rolls To Go", FAST | NEAR | MID | SUSHI | PICKUP | COFFEE | WEEKDAYS},
    {"Harbour Steakhouse", DEAR | AMERICAN | SITDOWN | TUE | THU | FRI},
    {"The Food Trucks", FAST | CHEAP | OUTSIDE | PICKUP | AMERICAN | MEXICAN | TUE | THU},
    {"Lotus Garden", MID | CHINESE | BUFFET | SITDOWN | NEAR | WEEKDAYS},
    {"Sandwich Shack", FAST | NEAR | CHEAP | AMERICAN | PICKUP | COFFEE | WEEKDAYS},
    {"Green Bowl", FAST | MID | OUTSIDE | PICKUP | ICECREAM | WEEKDAYS},
    {"Pho Corner", FAST | CHEAP | SITDOWN | NEAR | MON | TUE | WED | THU},
    {"Noodle House", CHEAP | CHINESE | SITDOWN | PICKUP | WEEKDAYS},
    {"Big Buffet Palace", MID | CHINESE | SUSHI | BUFFET | SITDOWN | WEEKDAYS},
    {"Pizza Oven", FAST | NEAR | CHEAP | AMERICAN | PICKUP | WEEKDAYS},
    {"Slice Of Town", FAST | CHEAP | AMERICAN | OUTSIDE | ICECREAM | FRI},
    {"El Burrito Loco", FAST | NEAR | CHEAP | MEXICAN | PICKUP | WEEKDAYS},
    {"Cantina Rosa", MID | MEXICAN | SITDOWN | OUTSIDE | THU | FRI},
    {"The Diner", CHEAP | AMERICAN | SITDOWN | COFFEE | WEEKDAYS},
    {"Bistro Twelve", DEAR | SITDOWN | OUTSIDE | COFFEE | WED | THU | FRI},
    {"Salad Station", FAST | NEAR | MID | PICKUP | WEEKDAYS},
    {"Sakura Garden", DEAR | SUSHI | SITDOWN | TUE | WED | THU},
    {"Dumpling Den", FAST | CHEAP | CHINESE | PICKUP | NEAR | MON | WED | FRI},
    {"BBQ Pit", MID | AMERICAN | SITDOWN | OUTSIDE | THU | FRI},
    {"Hot Dog Cart", FAST | NEAR | CHEAP | AMERICAN | OUTSIDE | PICKUP | ICECREAM | WEEKDAYS},
    {"Fiesta Grill", MID | MEXICAN | BUFFET | SITDOWN | FRI},
    {"Curry Kitchen", MID | SITDOWN | BUFFET | PICKUP | WEEKDAYS},
    {"Bagel Bakery", FAST | NEAR | CHEAP | PICKUP | COFFEE | WEEKDAYS},
    {"Soup Spot", FAST | CHEAP | PICKUP | NEAR | MON | TUE | WED | THU},
    {"Fish Market Cafe", DEAR | SUSHI | SITDOWN | OUTSIDE | FRI},
    {"Chop House", DEAR | AMERICAN | SITDOWN | MON | TUE},
    {"Taco Tuesday Stand", FAST | CHEAP | MEXICAN | OUTSIDE | PICKUP | TUE},
    {"Hunan Palace", MID | CHINESE | SITDOWN | PICKUP | WEEKDAYS},
    {"Poke Shack", FAST | MID | SUSHI | PICKUP | OUTSIDE | ICECREAM | WEEKDAYS},
    {"Chicken Coop", FAST | NEAR | CHEAP | AMERICAN | PICKUP | WEEKDAYS},
    {"Wing Shed", CHEAP | AMERICAN | SITDOWN | THU | FRI},
    {"Mediterranean Grill", MID | SITDOWN | OUTSIDE | PICKUP | WEEKDAYS},
    {"Falafel Stand", FAST | NEAR | CHEAP | OUTSIDE | PICKUP | WEEKDAYS},
    {"Ramen Yokocho", MID | SUSHI | SITDOWN | COFFEE | WEEKDAYS},
    {"Pancake House", CHEAP | AMERICAN | SITDOWN | COFFEE | ICECREAM | MON | FRI},
    {"Taste Of Szechuan", MID | CHINESE | SITDOWN | BUFFET | TUE | WED | THU},
    {"Enchilada Express", FAST | CHEAP | MEXICAN | PICKUP | WEEKDAYS},
    {"Riverside Patio", DEAR | AMERICAN | OUTSIDE | SITDOWN | ICECREAM | COFFEE | FRI},
    {"Deli Counter", FAST | NEAR | CHEAP | PICKUP | WEEKDAYS},
    {"Tapas Corner", DEAR | SITDOWN | OUTSIDE | THU | FRI},
    {"Brew And Bite", FAST | MID | COFFEE | PICKUP | NEAR | WEEKDAYS},
    {"Grill Buffet", MID | AMERICAN | BUFFET | SITDOWN | WEEKDAYS},
    {"Bento Box", FAST | MID | SUSHI | PICKUP | NEAR | MON | WED | FRI},
    {"Cafeteria", FAST | NEAR | CHEAP | BUFFET | SITDOWN | COFFEE | WEEKDAYS},
    {"Smokehouse", MID | AMERICAN | PICKUP | OUTSIDE | WED | THU | FRI},
    {"Leftovers At Your Desk", FAST | NEAR | CHEAP | WEEKDAYS},
};
// Pins the table at 53 places, so adding or removing one also means changing this count.
static_assert(sizeof kPlaces / sizeof kPlaces[0] == 53);

constexpr const char *kEightBall[] = {
    "It Is Certain", "It Is Decidedly So", "Without A Doubt", "Yes Definitely", "You May Rely On It",
    "As I See It, Yes", "Most Likely", "Outlook Good", "Yes", "Signs Point To Yes",
    "Reply Hazy, Try Again", "Ask Again Later", "Better Not Tell You Now", "Cannot Predict Now",
    "Concentrate And Ask Again", "Don't Count On It", "My Reply Is No", "My Sources Say No", "Outlook Not So Good",
    "Very Doubtful", "Absolutely", "Not A Chance", "Maybe", "The Stars Say Yes", "The Stars Say No",
    "Only On A Friday", "Try Again After Lunch", "All Signs Point To Maybe", "Chances Are Good",
    "Chances Are Slim", "Definitely Not", "Looks Promising", "Not Today", "Probably", "Probably Not",
    "Sure, Why Not", "Unlikely", "Count On It", "Ask The Lead", "Check The Logs First", "After The Next Restart",
    "No Doubt About It", "Keep Dreaming", "The Answer Is Unclear", "Yes, But Carefully", "No, And Do Not Ask Again",
    "It Would Seem So",
};
// Pins the answers at 47; EightBall takes its modulus from the same array, so this check only
// guards the count.
static_assert(sizeof kEightBall / sizeof kEightBall[0] == 47);

// One terminal text attribute: the SGR parameter that Color sends and the word printed in it;
// codes 31 to 37 set the foreground colour and 40 to 46 set the background.
struct Sample {
    const char *pcCode;
    const char *pcWord;
};
constexpr Sample kSamples[] = {
    {"1", "Bold"}, {"3", "Italics"}, {"4", "UnderLine"}, {"7", "Inverse"}, {"9", "Strikethru"},
    {"31", "Red"}, {"32", "Green"}, {"33", "Yellow"}, {"34", "Blue"}, {"35", "Magenta"}, {"36", "Cyan"},
    {"37", "White"},
    {"40", "Black"}, {"41", "Red"}, {"42", "Green"}, {"43", "Yellow"}, {"44", "Blue"}, {"45", "Magenta"},
    {"46", "Cyan"},
};

// Four bytes of the kernel's random source.
DWORD RandomDword()
{
    // A failed or short read leaves the value 0, so the callers then pick the first candidate or
    // answer instead of failing.
    DWORD dw = 0;
    if (getrandom(&dw, sizeof dw, 0) != static_cast<ssize_t>(sizeof dw))
        dw = 0;
    return dw;
}

} // namespace

// Arguments from argv[2] on are ORed into one requirement; with none it stays 0 and every place
// qualifies. For example "quick chinese" requires 0x3 | 0x40 = 0x43: Wok Express (FAST, NEAR,
// CHINESE) qualifies, while Golden Dragon lacks FAST and NEAR and does not.
int Lunch(int argc, char **argv, PCLIDATA pThis)
{
    DWORD dwRequired = 0;
    for (int i = 2; i < argc; ++i) {
        const Criterion *pFound = nullptr;
        // The scan runs through the whole table and keeps the last entry that matches; since the
        // words are distinct, at most one can match.
        for (const Criterion &c : kCriteria) {
            if (strcasecmp(argv[i], c.pcWord) == 0)
                pFound = &c;
        }
        // An unknown word stops the command before any choice is made, lists the valid words and
        // still answers 0, so the dispatcher prints no generic refusal.
        if (pFound == nullptr) {
            pThis->SrlPrintf("\"%s\" is not a valid parameter.\r\n", argv[i]);
            pThis->SrlPrintf("%s", "\r\nValid parameters are: [None], ");
            for (size_t c = 0; c < kSingleCriteria; ++c)
                pThis->SrlPrintf("%s, ", kCriteria[c].pcWord);
            pThis->SrlPrintf("%s.\r\n\r\n", kCriteria[kSingleCriteria].pcWord);
            return 0;
        }
        // Repeated or overlapping words are harmless: ORing "quick" and "fast" gives 0x3 all the
        // same.
        dwRequired |= pFound->dwMask;
    }
    std::vector<const Place *> candidates;
    // A place stays only when ANDing its mask with the requirement gives back the whole
    // requirement, i.e. it has every required bit.
    for (const Place &p : kPlaces) {
        if ((p.dwMask & dwRequired) == dwRequired)
            candidates.push_back(&p);
    }
    if (candidates.empty()) {
        pThis->SrlPrintf("%s", "No choices met the specified requirements.\r\n");
        return 0;
    }
    // The random word modulo the number of candidates gives an index in range; the vector cannot
    // be empty here.
    pThis->SrlPrintf("Your Lunch is: %s\r\n", candidates[RandomDword() % candidates.size()]->pcName);
    return 0;
}

int EightBall(int, char **, PCLIDATA pThis)
{
    // Counted from the array itself, so the modulus below follows the table if answers are added.
    constexpr size_t kAnswers = sizeof kEightBall / sizeof kEightBall[0];
    pThis->SrlPrintf("The Magic 8-ball Says: %s\r\n", kEightBall[RandomDword() % kAnswers]);
    return 0;
}

int Color(int, char **, PCLIDATA pThis)
{
    // Each sample is wrapped in ESC[<code>m and ESC[0m, so every line resets the attributes and no
    // colour carries into the next line or the prompt.
    for (const Sample &s : kSamples)
        pThis->SrlPrintf("\x1b[%sm%s\x1b[0m\r\n", s.pcCode, s.pcWord);
    return 0;
}

} // namespace cmdpost::test
