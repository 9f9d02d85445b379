#pragma once
// Stands for a desktop application that registered itself for a URL scheme: records every address handed to it.

#include <QObject>
#include <QUrl>
#include <string>
#include <vector>

class SchemeHandler : public QObject {
  Q_OBJECT
 public:
  std::vector<std::string> opened;
 public Q_SLOTS:
  void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};
