/*
 * Fills an empty database with a fixed directory of companies and with generated documents between
 * them. The companies go in first, and their new ids are collected so that each document can pick
 * a sender and a receiver; its lines then draw goods and prices from the second table. All of it
 * happens in one write transaction, which also covers the test for existing clients.
 */
#include "appserver/storage/demodata.h"

#include "appserver/storage/storage.h"
#include "platform/data/currency.h"

#include <QDate>
#include <QRandomGenerator>

namespace tavrel {

namespace {

struct TCompany {
  const char* Name;
  const char* Inn;
  const char* Address;
};

// The document loop needs at least two entries here, as it draws the receiver from the companies
// other than the sender. Adding or removing one changes the ranges of the draws and so the whole
// generated set.
const TCompany kCompanies[] = {
    {"ООО \"Ромашка\"", "7701234560", "г. Москва, ул. Тверская, д. 12"},
    {"АО \"Северсталь-Трейд\"", "3528000597", "г. Череповец, ул. Мира, д. 30"},
    {"ООО \"Уральский трубный завод\"", "6625004271", "г. Первоуральск, ул. Торговая, д. 1"},
    {"ООО \"Волга-Логистик\"", "5260123456", "г. Нижний Новгород, ул. Рождественская, д. 5"},
    {"ПАО \"Балтийская мануфактура\"", "7805012345", "г. Санкт-Петербург, Невский пр., д. 88"},
    {"ООО \"СибАгроПром\"", "5406123478", "г. Новосибирск, Красный пр., д. 25"},
    {"ООО \"Кубань-Продукт\"", "2310045678", "г. Краснодар, ул. Красная, д. 120"},
    {"ООО \"Тульские пряники\"", "7106012345", "г. Тула, пр. Ленина, д. 47"},
    {"ООО \"Казанский хлебокомбинат\"", "1655012345", "г. Казань, ул. Баумана, д. 9"},
    {"ООО \"Дальрыбпром\"", "2536012345", "г. Владивосток, ул. Светланская, д. 33"},
    {"ООО \"ТехноСнаб\"", "7722012345", "г. Москва, ул. Авиамоторная, д. 8"},
    {"ИП Соколов Андрей Викторович", "500100732259", "г. Подольск, ул. Кирова, д. 14"},
    {"ООО \"Ярославские краски\"", "7604012345", "г. Ярославль, ул. Свободы, д. 52"},
    {"АО \"Омскшина\"", "5502012345", "г. Омск, ул. 10 лет Октября, д. 2"},
    {"ООО \"Самарастройматериалы\"", "6315012345", "г. Самара, ул. Куйбышева, д. 91"},
    {"ООО \"Пермский картон\"", "5902012345", "г. Пермь, Комсомольский пр., д. 17"},
    {"ООО \"Воронежская мебельная фабрика\"", "3664012345", "г. Воронеж, пр. Революции, д. 40"},
    {"ООО \"Ростовская торговая компания\"", "6163012345", "г. Ростов-на-Дону, ул. Большая Садовая, д. 66"},
    {"ООО \"Архангельский лес\"", "2901012345", "г. Архангельск, наб. Северной Двины, д. 30"},
    {"ИП Петрова Ольга Николаевна", "771501234567", "г. Москва, ул. Бутырская, д. 3"},
};

// Both price bounds can be drawn, and MinPrice must not exceed MaxPrice.
struct TGoods {
  const char* Content;
  int MinPrice, MaxPrice;  // whole roubles
};

const TGoods kGoods[] = {
    {"Бумага офисная А4, пачка 500 л.", 280, 420},
    {"Краска фасадная белая, ведро 10 л", 1900, 3200},
    {"Труба стальная 57х3,5 мм, м", 310, 460},
    {"Доска обрезная 50х150х6000, шт.", 520, 780},
    {"Мука пшеничная высшего сорта, мешок 50 кг", 1450, 1900},
    {"Картон гофрированный Т-23, лист", 35, 60},
    {"Шины 185/65 R15, шт.", 4200, 6100},
    {"Цемент М500, мешок 50 кг", 390, 520},
    {"Пряники тульские, коробка 12 шт.", 640, 860},
    {"Минтай мороженый, кг", 140, 230},
    {"Стол письменный, шт.", 7400, 11800},
    {"Кабель ВВГнг 3х2,5, м", 85, 130},
    {"Перевозка груза, рейс", 12000, 38000},
    {"Масло подсолнечное, бутылка 1 л", 120, 165},
};

}  // namespace

bool FillDemoData(TStorage& storage) {
  TWriteTransaction tx(storage);
  // Asked inside the transaction, so that the answer still holds when the inserts run. Returning
  // here skips Commit, and nothing has been written yet.
  if (storage.Scalar(QStringLiteral("SELECT COUNT(*) FROM clients")).toInt() > 0) return false;
  std::vector<int> ids;
  for (const TCompany& c : kCompanies) {
    const int id = storage.NextId(TSequence::Client);
    storage.Run(QStringLiteral("INSERT INTO clients (CLIENT_ID, NAME, INN, ADDRESS) VALUES (?, ?, ?, ?)"),
                {id, QString::fromUtf8(c.Name), QString::fromLatin1(c.Inn), QString::fromUtf8(c.Address)});
    ids.push_back(id);
  }
  // The draws form one sequence: an extra call to random, or a changed order of calls, alters
  // everything generated after it. Only the dates move from day to day, being counted back from
  // today.
  QRandomGenerator random(20240315);  // the same demonstration every time, relative to today
  const QDate today = QDate::currentDate();
  const int documentCount = 36;
  for (int n = 0; n < documentCount; ++n) {
    const int docId = storage.NextId(TSequence::Document);
    // A third of them within the last week, the rest spread over the month.
    const int daysAgo = n % 3 == 0 ? int(random.bounded(7)) : int(random.bounded(30));
    const int from = int(random.bounded(int(ids.size())));
    // The offset from the sender runs from 1 to size - 1, so the sum never wraps round to the
    // sender itself. With 20 companies, from 15 and a draw of 7 give 23 % 20 = 3; the largest
    // draw, 18, gives 34 % 20 = 14.
    const int to = (from + 1 + int(random.bounded(int(ids.size()) - 1))) % int(ids.size());
    storage.Run(
        QStringLiteral("INSERT INTO documents (DOC_ID, DOC_NUM, DOC_DATE, FROM_ID, TO_ID) VALUES (?, ?, ?, ?, ?)"),
        {docId, QStringLiteral("ТН-%1").arg(n + 1, 4, 10, QLatin1Char('0')), storage.DateParam(today.addDays(-daysAgo)),
         ids[size_t(from)], ids[size_t(to)]});
    const int lineCount = 1 + int(random.bounded(5));
    for (int line = 1; line <= lineCount; ++line) {
      const TGoods& g = kGoods[random.bounded(int(std::size(kGoods)))];
      // bounded excludes its upper limit, hence the + 1: for 280 to 420 it draws 0 to 140.
      const Currency price = Currency::FromUnits(g.MinPrice + int(random.bounded(g.MaxPrice - g.MinPrice + 1)));
      // Mostly whole quantities, now and then a fractional one (metres, kilograms).
      const int64_t countRaw =
          line % 4 == 0 ? int64_t(random.bounded(1, 2000)) * 25 : int64_t(random.bounded(1, 120)) * 10000;
      storage.Run(
          QStringLiteral("INSERT INTO lines (DOC_ID, LINE_NUM, CONTENT, COUNT_NUM, PRICE) VALUES (?, ?, ?, ?, ?)"),
          {docId, line, QString::fromUtf8(g.Content), qint64(countRaw), qint64(price.Raw())});
    }
  }
  // An exception from any insert above leaves before this point, so a partly filled directory is
  // never kept.
  tx.Commit();
  return true;
}

}  // namespace tavrel
