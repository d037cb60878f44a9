#!/usr/bin/env bash
# Writes, to standard output, the SQL (UTF-8) that creates the demo resort
# database "hotel": guest stays, wellness subscriptions and the mailer's sent log
# with one earlier campaign. The data is generated deterministically from a
# fixed seed; only the dates follow the given day (default: today), so that the
# stays always cover the last four years.
#
#   scripts/demo-db.sh [yyyy-mm-dd] | iconv -f UTF-8 -t CP1250 \
#       | mariadb --default-character-set=cp1250 ...
#
# The connection must speak cp1250: the text columns are Windows-1250.
set -euo pipefail
export LC_ALL=C

today=${1:-$(date +%F)}
today_days=$(( $(date -u -d "$today 12:00" +%s) / 86400 ))

cat <<'SQL'
SET NAMES cp1250;
CREATE DATABASE IF NOT EXISTS hotel DEFAULT CHARACTER SET cp1250 COLLATE cp1250_czech_cs;
USE hotel;

-- Guest stays, one row per stay, as the reception system keeps them.
-- stav: 1 reservation, 2 confirmed, 3 checked in, 4 finished, 5 cancelled.
-- email uses a case-insensitive collation so that addresses typed in another
-- letter case count as the same address.
CREATE TABLE hotel (
  identifik INT(10) UNSIGNED NOT NULL AUTO_INCREMENT,
  jmeno VARCHAR(60) COLLATE cp1250_czech_cs DEFAULT NULL,
  email VARCHAR(80) COLLATE cp1250_general_ci NOT NULL DEFAULT '',
  poznamka VARCHAR(100) COLLATE cp1250_czech_cs DEFAULT NULL,
  oznpokoje VARCHAR(10) COLLATE cp1250_czech_cs DEFAULT NULL,
  od DATETIME DEFAULT NULL,
  do DATETIME DEFAULT NULL,
  osob TINYINT(3) UNSIGNED NOT NULL DEFAULT 1,
  narod VARCHAR(10) COLLATE cp1250_czech_cs DEFAULT NULL,
  nechce_infoemail CHAR(1) COLLATE cp1250_czech_cs DEFAULT 'N',
  stav CHAR(1) COLLATE cp1250_czech_cs DEFAULT NULL,
  cena DECIMAL(10,2) DEFAULT NULL,
  zalozeno DATETIME DEFAULT NULL,
  uzivatel VARCHAR(20) COLLATE cp1250_czech_cs DEFAULT NULL,
  PRIMARY KEY (identifik),
  KEY email (email),
  KEY od (od)
) ENGINE=MyISAM DEFAULT CHARSET=cp1250 COLLATE=cp1250_czech_cs;

-- Wellness subscriptions; predplatne_platne: A valid, N expired.
CREATE TABLE welltab (
  id INT(10) UNSIGNED NOT NULL AUTO_INCREMENT,
  predplatne_jmeno VARCHAR(60) COLLATE cp1250_czech_cs DEFAULT NULL,
  predplatne_email VARCHAR(80) COLLATE cp1250_general_ci DEFAULT NULL,
  predplatne_mbl VARCHAR(30) COLLATE cp1250_czech_cs DEFAULT NULL,
  predplatne_druh VARCHAR(40) COLLATE cp1250_czech_cs DEFAULT NULL,
  predplatne_od DATE DEFAULT NULL,
  predplatne_do DATE DEFAULT NULL,
  predplatne_cena DECIMAL(10,2) DEFAULT NULL,
  predplatne_platne CHAR(1) COLLATE cp1250_czech_cs DEFAULT 'A',
  nechce_infoemail CHAR(1) COLLATE cp1250_czech_cs DEFAULT 'N',
  PRIMARY KEY (id),
  KEY predplatne_email (predplatne_email)
) ENGINE=MyISAM DEFAULT CHARSET=cp1250 COLLATE=cp1250_czech_cs;

-- The mailer's sent log: one row per address sent in a campaign.
CREATE TABLE emladr_odeslano (
  id INT(10) UNSIGNED NOT NULL AUTO_INCREMENT,
  kampan VARCHAR(100) COLLATE cp1250_czech_cs NOT NULL DEFAULT '',
  typ VARCHAR(30) COLLATE cp1250_czech_cs NOT NULL DEFAULT '',
  vlozeno DATETIME DEFAULT NULL,
  email VARCHAR(80) COLLATE cp1250_general_ci NOT NULL DEFAULT '',
  PRIMARY KEY (id),
  KEY kampan_email (kampan, email)
) ENGINE=MyISAM DEFAULT CHARSET=cp1250 COLLATE=cp1250_czech_cs;

SQL

# Stage 1 invents guests with their stays and the wellness subscribers and
# prints one tab-separated record per row, led by a sort key; stage 2 numbers
# the rows in that order and writes the inserts.
awk -v today="$today_days" '
function rnd(n) { seed = (seed * 16807) % 2147483647; return int(seed / 2147483647 * n) }
function pick(list,    a, n) { n = split(list, a, "|"); return a[rnd(n) + 1] }
function chance(percent) { return rnd(1000) < percent * 10 }
function ymd(z,    era, doe, yoe, y, doy, mp, d, m) {
    z += 719468
    era = int(z / 146097)
    doe = z - era * 146097
    yoe = int((doe - int(doe / 1460) + int(doe / 36524) - int(doe / 146096)) / 365)
    y = yoe + era * 400
    doy = doe - (365 * yoe + int(yoe / 4) - int(yoe / 100))
    mp = int((5 * doy + 2) / 153)
    d = doy - int((153 * mp + 2) / 5) + 1
    m = mp < 10 ? mp + 3 : mp - 9
    if (m <= 2) y++
    return sprintf("%04d-%02d-%02d", y, m, d)
}
function ascii(s) {
    gsub(/á/, "a", s); gsub(/č/, "c", s); gsub(/ď/, "d", s); gsub(/é/, "e", s); gsub(/ě/, "e", s)
    gsub(/í/, "i", s); gsub(/ň/, "n", s); gsub(/ó/, "o", s); gsub(/ř/, "r", s); gsub(/š/, "s", s)
    gsub(/ť/, "t", s); gsub(/ú/, "u", s); gsub(/ů/, "u", s); gsub(/ý/, "y", s); gsub(/ž/, "z", s)
    gsub(/Á/, "a", s); gsub(/Č/, "c", s); gsub(/Ď/, "d", s); gsub(/É/, "e", s); gsub(/Í/, "i", s)
    gsub(/Ř/, "r", s); gsub(/Š/, "s", s); gsub(/Ť/, "t", s); gsub(/Ú/, "u", s); gsub(/Ž/, "z", s)
    gsub(/ä/, "ae", s); gsub(/ö/, "oe", s); gsub(/ü/, "ue", s); gsub(/ß/, "ss", s); gsub(/Ö/, "oe", s)
    gsub(/Ü/, "ue", s); gsub(/ô/, "o", s); gsub(/ľ/, "l", s); gsub(/Ľ/, "l", s); gsub(/ĺ/, "l", s); gsub(/ŕ/, "r", s)
    gsub(/ł/, "l", s); gsub(/ś/, "s", s); gsub(/ż/, "z", s); gsub(/ź/, "z", s); gsub(/ń/, "n", s)
    gsub(/ą/, "a", s); gsub(/ę/, "e", s); gsub(/ć/, "c", s); gsub(/Ł/, "l", s); gsub(/Ś/, "s", s)
    gsub(/ /, "", s)
    return tolower(s)
}
function digits(n,    s) { s = ""; while (n-- > 0) s = s rnd(10); return s }
function phone(nat,    p) {
    if (nat == "SK") return "+421 9" pick("03|05|07|10|11|14|15|44|48") " " digits(3) " " digits(3)
    if (nat == "D" || nat == "A") return (nat == "D" ? "+49 1" pick("51|52|60|70|71|72|76") : "+43 6" pick("64|76|99")) " " digits(7)
    if (nat == "PL") return "+48 " pick("501|502|600|601|660|691|730") " " digits(3) " " digits(3)
    p = pick("601|602|603|604|605|606|607|608|702|720|721|723|724|725|728|730|731|732|733|736|737|739|773|774|775|776|777|603|602|777")
    if (chance(8)) p = pick("377|378|379|383|384|385|386|387|388|389")
    return p " " digits(3) " " digits(3)
}
function note(nat,    t, r) {
    if (chance(7)) return pick("|vegetariánská strava|pes|přistýlka|pozdní příjezd")
    t = phone(nat)
    r = rnd(100)
    if (r < 12) return "tel. " t
    if (r < 18 && nat == "ČR") return "+420 " t
    if (r < 24) { gsub(/ /, "", t); return t }
    if (r < 36) return t ", " pick("pozdní příjezd|pes|přistýlka|dětská postýlka|bezlepková strava|parkování|výročí svatby|dárkový poukaz|platba fakturou|firma")
    if (r < 40) return "mob. " t " - " pick("pes|pozdní příjezd|sleva 10 %|stálý host")
    return t
}
function address(first, last, nat,    f, l, r, d, e) {
    f = ascii(first); l = ascii(last)
    if (nat == "ČR") d = pick("seznam.cz|seznam.cz|seznam.cz|email.cz|email.cz|centrum.cz|gmail.com|gmail.com|volny.cz|post.cz|atlas.cz|tiscali.cz|quick.cz|outlook.cz")
    else if (nat == "SK") d = pick("gmail.com|azet.sk|centrum.sk|zoznam.sk|post.sk")
    else if (nat == "PL") d = pick("wp.pl|onet.pl|gmail.com|o2.pl")
    else d = pick("gmx.de|web.de|t-online.de|gmail.com|aon.at")
    r = rnd(100)
    if (nat != "ČR" && r >= 80) r -= 40
    if (r < 42) e = f "." l "@" d
    else if (r < 56) e = l "." f "@" d
    else if (r < 70) e = f l pick("58|63|66|71|74|77|80|82|85|88|90|92|01|04") "@" d
    else if (r < 80) e = substr(f, 1, 1) "." l "@" d
    else if (r < 88) e = l "@" l "-" pick("stavby|servis|reality|elektro|autodoprava|truhlarstvi|consulting") ".cz"
    else e = l "." f "@" pick("firma-vysocina.cz|mestojihlava.cz|zsmoravka.cz|nemocnice-pisek.cz|ops-zdravi.cz")
    return e
}
function damage(e,    r) {
    r = rnd(6)
    if (r == 0) { sub(/@/, ".", e); return e }
    if (r == 1) { sub(/\.cz$/, ",cz", e); return e }
    if (r == 2) { sub(/@seznam/, "@sezam", e); sub(/@gmail\.com/, "@gmail.con", e); return e }
    if (r == 3) { sub(/@/, "@@", e); return e }
    if (r == 4) return e " "
    sub(/@/, " @", e); return e
}
function casevariant(e,    r, at) {
    r = rnd(3)
    if (r == 0) return toupper(e)
    at = index(e, "@")
    if (r == 1) return toupper(substr(e, 1, 1)) substr(e, 2, at - 1) toupper(substr(e, at + 1, 1)) substr(e, at + 2)
    return toupper(substr(e, 1, 1)) substr(e, 2)
}
function clean(s) { gsub(/\t/, " ", s); return s }
function stay(g, first, day,    room, kind, nights, created, state, persons, rate, email) {
    kind = rnd(100)
    if (kind < 58) room = "P" pick("1|2") sprintf("%02d", rnd(40) + 1)
    else if (kind < 74) room = "A" (rnd(12) + 1)
    else if (kind < 94) room = "CH" (rnd(20) + 1)
    else room = ""
    if (substr(room, 1, 1) == "P") rate = pick("1890|2190|2490")
    else if (substr(room, 1, 1) == "A") rate = pick("3290|3590")
    else rate = pick("1490|1690")
    nights = 1 + rnd(6)
    if (chance(10)) nights = 7 + rnd(8)
    persons = 1 + rnd(4)
    created = day - 1 - rnd(90)
    if (day > today) state = pick("1|2|2")
    else if (day + nights > today) state = "3"
    else state = chance(5) ? "5" : "4"
    email = G_email[g]
    if (!first && G_variant[g] != "" && chance(70)) email = G_variant[g]
    printf "S\t%d\t%d\t%s\t%s\t%s\t%s\t%s 14:00:00\t%s 10:00:00\t%d\t%s\t%s\t%s\t%d.00\t%s %02d:%02d:%02d\t%s\n", \
        created, ++nrec, G_name[g], email, clean(note(G_nat[g])), room, ymd(day), ymd(day + nights), \
        persons, G_nat[g], G_nechce[g], state, nights * rate, ymd(created), 8 + rnd(10), rnd(60), rnd(60), \
        pick("recepce|recepce|recepce2|novotna|kralova|admin")
}
BEGIN {
    seed = 20240517
    cz_m = "Jan|Petr|Tomáš|Martin|Jiří|Pavel|Josef|Lukáš|Jakub|Michal|David|Ondřej|Vojtěch|Karel|Miroslav|Zdeněk|Radek|Filip|Marek|Stanislav|Roman|Milan|Aleš|Vladimír|František|Václav"
    cz_f = "Jana|Eva|Hana|Petra|Lucie|Kateřina|Markéta|Lenka|Věra|Alena|Tereza|Veronika|Zuzana|Monika|Barbora|Ivana|Michaela|Simona|Jitka|Dagmar|Marie|Helena|Šárka|Klára|Romana|Radka"
    cz_s = "Novák:Nováková|Svoboda:Svobodová|Novotný:Novotná|Dvořák:Dvořáková|Černý:Černá|Procházka:Procházková|Kučera:Kučerová|Veselý:Veselá|Horák:Horáková|Němec:Němcová|Marek:Marková|Pospíšil:Pospíšilová|Pokorný:Pokorná|Hájek:Hájková|Král:Králová|Jelínek:Jelínková|Růžička:Růžičková|Beneš:Benešová|Fiala:Fialová|Sedláček:Sedláčková|Doležal:Doležalová|Zeman:Zemanová|Kolář:Kolářová|Navrátil:Navrátilová|Čermák:Čermáková|Vaněk:Vaňková|Urban:Urbanová|Blažek:Blažková|Kříž:Křížová|Kovář:Kovářová|Bartoš:Bartošová|Vlček:Vlčková|Polák:Poláková|Kopecký:Kopecká|Musil:Musilová|Šimek:Šimková|Konečný:Konečná|Malý:Malá|Holub:Holubová|Štěpánek:Štěpánková|Kadlec:Kadlecová|Dušek:Dušková|Kratochvíl:Kratochvílová|Bláha:Bláhová|Ševčík:Ševčíková|Říha:Říhová|Matoušek:Matoušková|Hrubý:Hrubá"
    sk_m = "Ján|Peter|Martin|Michal|Jozef|Ľubomír|Marek|Tomáš|Juraj|Dušan"
    sk_f = "Mária|Zuzana|Katarína|Jana|Ľubica|Eva|Lucia|Martina|Andrea|Soňa"
    sk_s = "Kováč:Kováčová|Horváth:Horváthová|Varga:Vargová|Tóth:Tóthová|Nagy:Nagyová|Baláž:Balážová|Molnár:Molnárová|Lukáč:Lukáčová|Hudák:Hudáková|Šimko:Šimková"
    de_m = "Thomas|Michael|Andreas|Stefan|Jürgen|Klaus|Markus|Wolfgang"
    de_f = "Sabine|Petra|Andrea|Claudia|Monika|Ursula|Birgit|Susanne"
    de_s = "Müller:Müller|Schmidt:Schmidt|Schneider:Schneider|Fischer:Fischer|Weber:Weber|Meyer:Meyer|Wagner:Wagner|Becker:Becker|Hofmann:Hofmann|Schäfer:Schäfer|Krämer:Krämer|Bauer:Bauer"
    pl_m = "Piotr|Krzysztof|Andrzej|Tomasz|Paweł"
    pl_f = "Anna|Małgorzata|Agnieszka|Katarzyna|Ewa"
    pl_s = "Nowak:Nowak|Kowalski:Kowalska|Wiśniewski:Wiśniewska|Wójcik:Wójcik|Kamiński:Kamińska|Lewandowski:Lewandowska"

    nguests = 340
    for (g = 1; g <= nguests; g++) {
        r = rnd(100)
        nat = r < 81 ? "ČR" : r < 90 ? "SK" : r < 95 ? "D" : r < 97 ? "A" : "PL"
        if (nat == "ČR") { m = cz_m; f = cz_f; s = cz_s } else if (nat == "SK") { m = sk_m; f = sk_f; s = sk_s }
        else if (nat == "PL") { m = pl_m; f = pl_f; s = pl_s } else { m = de_m; f = de_f; s = de_s }
        split(pick(s), sur, ":")
        male = chance(48)
        first = pick(male ? m : f)
        last = male ? sur[1] : sur[2]
        # Now and then a spouse who gives the address of the guest before.
        if (g > 1 && chance(7) && G_nat[g - 1] == nat && G_email[g - 1] != "") {
            prev[1] = G_last[g - 1]
            for (i = split(s, pairs, "|"); i > 0; i--) {
                split(pairs[i], sp, ":")
                if (sp[1] == prev[1] || sp[2] == prev[1]) break
            }
            if (i > 0) {
                male = prev[1] == sp[2]
                last = male ? sp[1] : sp[2]
                first = pick(male ? m : f)
            }
            G_email[g] = G_email[g - 1]
        } else {
            G_email[g] = address(first, last, nat)
            if (chance(6)) G_email[g] = ""
            else if (chance(5)) G_email[g] = damage(G_email[g])
        }
        # First name, then surname, as a letter greets the guest ("Dobrý den, Jiří
        # Holub,"); now and then with a title before them.
        G_plain[g] = first " " last
        G_last[g] = last
        G_name[g] = G_plain[g]
        if (chance(5)) G_name[g] = pick("Ing.|Mgr.|MUDr.|Bc.|JUDr.") " " G_name[g]
        G_nat[g] = nat
        G_nechce[g] = chance(6) ? "A" : "N"
        G_variant[g] = ""
        n = rnd(100)
        nstays = n < 62 ? 1 : n < 86 ? 2 : n < 95 ? 3 : 4
        if (nstays > 1 && G_email[g] ~ /@/ && chance(30)) G_variant[g] = casevariant(G_email[g])
        for (k = 0; k < nstays; k++) {
            r = rnd(1000)
            if (r < 40) day = today + 1 + rnd(150)
            else if (r < 50) day = today - rnd(5)
            else day = today - 5 - rnd(1500)
            stay(g, k == 0 ? 1 : 0, day)
        }
    }

    druh = "Permanentka 10 vstupů:1900:180|Permanentka 20 vstupů:3400:365|Roční členství:8900:365|Půlroční členství:4990:182|Masáže 5x:2490:180|Sauna a bazén 10x:1500:180|Rodinná permanentka:5900:365"
    for (w = 1; w <= 82; w++) {
        if (chance(30)) {
            do g = 1 + rnd(nguests); while (G_nat[g] != "ČR" || G_email[g] !~ /@/)
            name = G_plain[g]
            email = G_email[g]
        } else {
            split(pick(cz_s), sur, ":")
            male = chance(40)
            first = pick(male ? cz_m : cz_f)
            last = male ? sur[1] : sur[2]
            name = first " " last
            email = address(first, last, "ČR")
            if (w > 1 && chance(6)) email = prevmail
            if (chance(3)) email = ""
        }
        if (w == 37) sub(/@/, ".", email)
        prevmail = email
        split(pick(druh), kind, ":")
        len = kind[3]
        start = chance(16) ? today - len - 1 - rnd(400) : today - rnd(len)
        stop = start + len
        valid = stop >= today ? "A" : "N"
        if (valid == "A" && chance(3)) valid = "N"
        mbl = phone("ČR")
        if (chance(8)) mbl = ""
        printf "W\t%d\t%d\t%s\t%s\t%s\t%s\t%s\t%s\t%d.00\t%s\t%s\n", \
            start, w, name, email, mbl, kind[1], ymd(start), ymd(stop), kind[2], valid, chance(7) ? "A" : "N"
    }
}' /dev/null | sort -t "$(printf '\t')" -k1,1 -k2,2n -k3,3n | awk -F '\t' '
function q(s) { gsub(/\\/, "\\\\", s); gsub(/'"'"'/, "'"'"''"'"'", s); return "'"'"'" s "'"'"'" }
function flush(table, cols) {
    if (n == 0) return
    print "INSERT INTO " table " (" cols ") VALUES"
    for (i = 1; i <= n; i++) print rows[i] (i < n ? "," : ";")
    n = 0
}
$1 == "S" {
    rows[++n] = sprintf("(%d,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s)", 20480 + (++ns), q($4), q($5), q($6), q($7), \
        q($8), q($9), $10, q($11), q($12), q($13), $14, q($15), q($16))
    if (n == 50) flush("hotel", HC)
    next
}
$1 == "W" {
    if (!wstarted) { flush("hotel", HC); wstarted = 1 }
    rows[++n] = sprintf("(%d,%s,%s,%s,%s,%s,%s,%s,%s,%s)", ++nw, q($4), q($5), q($6), q($7), q($8), q($9), $10, q($11), q($12))
    if (n == 50) flush("welltab", WC)
}
BEGIN {
    HC = "identifik, jmeno, email, poznamka, oznpokoje, od, do, osob, narod, nechce_infoemail, stav, cena, zalozeno, uzivatel"
    WC = "id, predplatne_jmeno, predplatne_email, predplatne_mbl, predplatne_druh, predplatne_od, predplatne_do, predplatne_cena, predplatne_platne, nechce_infoemail"
}
END { if (wstarted) flush("welltab", WC); else flush("hotel", HC) }'

# An earlier hotel campaign that stopped part-way: the first addresses of the
# hotel list are in the sent log, so a new run under the same label resumes it.
sent=$(date -d "$today -45 days" +%F)
year=$(date -d "$today -45 days" +%Y)
cat <<SQL

INSERT INTO emladr_odeslano (kampan, typ, vlozeno, email)
SELECT 'Podzimní pobyty $year', 'emailing_hotel', '$sent 10:12:37', email FROM hotel
WHERE narod = 'ČR' AND email <> '' AND POSITION('@' IN email) > 0 AND nechce_infoemail = 'N' AND stav = '4'
  AND DATE(od) < '$sent' AND DATE(od) > CONCAT(YEAR('$sent') - 3, '-01-01')
GROUP BY email ORDER BY MIN(identifik) LIMIT 18;
SQL
