#!/usr/bin/python3
"""Writes the demo's input files with an independent writer (Debian's
python3-xlwt): the import profile (GBK, as the wizard reads it), the clean
workbook and a workbook with typical data errors.

    examples/demo/make-demo.py [OUT_DIR]      (default: this folder)

The files it writes are committed; run it again after changing the data here.
"""
import copy
import os
import sys

import xlwt

PROFILE = """<?xml version="1.0" encoding="GBK"?>
<!-- 商品主数据导入：供应商、商品（含类别）和商品价格 -->
<ProfileImport Source="xsl" Target="db" Desc="商品主数据导入">
  <BeforeImport>
    delete from import_log;
    insert into import_log (event, at) values ('开始导入', datetime('now', 'localtime'))
  </BeforeImport>
  <Tables>
    <Table Source="供应商" Target="supplier" FieldName="code" KeyField="id" UniqueField="code">
      <Field Source="供应商编码" Target="code" NotNull="True"/>
      <Field Source="供应商名称" Target="name" NotNull="True"/>
      <Field Source="${GetPY(Source('供应商名称'))}" Target="py"/>
      <Field Source="联系人" Target="contact"/>
      <Field Source="电话" Target="phone" UsePriorFieldsIfEmpty="手机" UseLastValueIfEmpty="False"/>
      <Field Source="城市" Target="city" UseLastValueIfEmpty="True"/>
      <Field Source="${BoolToStr(Source('合作状态') = '合作中')}" Target="active"/>
      <Field Source="${Now}" Target="created_at"/>
    </Table>
    <Table Source="商品" Target="goods" JoinTable="goods_price"
           AfterImport="insert into import_log (event, at) values ('商品导入完成', datetime('now', 'localtime'))">
      <Field Source="${AutoIncWithPrefix(6, 'G')}" Target="sku"/>
      <Field Source="条形码" Target="barcode"/>
      <Field Source="商品名称" Target="name" NotNull="True"/>
      <Field Source="${GetPY(Source('商品名称'))}" Target="py"/>
      <Field Source="商品类别" Target="category_id">
        <RefTable Target="category" FieldName="name" KeyField="id">
          <Field Source="${AutoIncWithPrefix(3, 'C')}" Target="code"/>
          <Field Source="${GetPY(Target('name'))}" Target="py"/>
        </RefTable>
      </Field>
      <Field Source="规格" Target="spec"/>
      <Field Source="单位" Target="unit" NotNull="True" Default="件"/>
      <Field Source="零售价" Target="price"/>
      <Field Source="进价" Target="cost"/>
      <Field Source="供应商编码" Target="supplier_id">
        <RefTable Target="supplier" FieldName="code" KeyField="id" LookupOnly="True"/>
      </Field>
      <Field Source="产地省份,产地城市" Target="origin"/>
      <Field Source="${Target('sku')}" Target="goods_price.sku"/>
      <Field Source="零售价" Target="goods_price.price"/>
      <Field Source="${Date}" Target="goods_price.valid_from"/>
      <Field Source="${NextYear}" Target="goods_price.valid_to"/>
    </Table>
  </Tables>
  <AfterImport>
    update supplier set active = 'F' where id not in (select supplier_id from goods where supplier_id is not null);
    insert into import_log (event, at) values ('导入完成', datetime('now', 'localtime'))
  </AfterImport>
  <Validations>
    <UniqueValidation Source="供应商" UniqueFieldList="供应商编码" NotNullFieldList="供应商编码,供应商名称"
                      Desc="供应商编码与第%d行重复" DeleteDuplicateRec="True"/>
    <UniqueValidation Source="商品" UniqueFieldList="条形码" NotNullFieldList="商品名称,条形码"
                      Desc="条形码与第%d行重复"/>
    <UnionUniqueValidation Source="商品" FieldName="商品名称" Desc="商品名称与第%d行的类别名称相同">
      <UnionUniqueValidationField Source="商品类别"/>
    </UnionUniqueValidation>
    <GroupUniqueValidation Source="商品" GroupFieldName="商品类别" UnionFieldList="条形码"
                           Desc="条形码已在第%d行的其他类别中使用"/>
    <NumberValidation Source="商品" NumberFieldList="零售价,进价" Desc="零售价和进价必须是数字"/>
    <ExpressionValidation Source="商品" ErrorExpression="LENGTH(条形码) &lt;&gt; 13" Desc="条形码必须是13位">
      <ExpressionValidationItem ErrorExpression="LENGTH(商品名称) &gt; 40" Desc="商品名称不能超过40个字节"/>
      <ExpressionValidationItem ErrorExpression="IsNotNumber(条形码)" Desc="条形码只能由数字组成"/>
    </ExpressionValidation>
    <ExistsValidation Source="商品" FieldName="供应商编码" LookupSheetName="供应商" LookupColumnName="供应商编码"
                      Desc="供应商编码“%s”在供应商表中不存在"/>
  </Validations>
</ProfileImport>
"""

SUPPLIER_HEADER = ["供应商编码", "供应商名称", "联系人", "电话", "手机", "城市", "合作状态"]
SUPPLIERS = [
    ["S001", "深圳市鲜丰果业有限公司", "陈志强", "0755-26881234", "13802561234", "深圳", "合作中"],
    ["S002", "寿光市绿源蔬菜专业合作社", "王建国", "0536-5221888", "", "寿光", "合作中"],
    ["S003", "五常市稻花香米业有限公司", "李明", "", "13904511234", "五常", "合作中"],
    ["S004", "杭州西湖龙井茶叶有限公司", "周丽", "0571-87961234", "", "杭州", "合作中"],
    ["S005", "农夫山泉股份有限公司", "赵磊", "0571-87631234", "", "", "合作中"],
    ["S006", "上海晨光文具股份有限公司", "张伟", "021-57475678", "", "上海", "合作中"],
    ["S007", "金龙鱼粮油食品有限公司", "孙静", "021-38566666", "", "", "合作中"],
    ["S008", "广州蓝月亮实业有限公司", "刘芳", "020-82268888", "", "广州", "合作中"],
    ["S009", "阿克苏红旗坡果业有限公司", "马晓东", "", "13899012345", "阿克苏", "暂停合作"],
    ["S010", "北京得力文具有限公司", "吴强", "010-64321234", "", "北京", "合作中"],
]

GOODS_HEADER = ["条形码", "商品名称", "商品类别", "规格", "单位", "零售价", "进价", "供应商编码", "产地省份", "产地城市"]
GOODS = [
    ["6931234500017", "红富士苹果", "水果", "一级 80mm", "斤", 6.8, 4.5, "S001", "陕西", "洛川"],
    ["6931234500024", "海南香蕉", "水果", "", "斤", 3.5, 2.1, "S001", "海南", "乐东"],
    ["6931234500031", "赣南脐橙", "水果", "特级", "斤", 5.9, 3.8, "S001", "江西", "赣州"],
    ["6931234500048", "阿克苏冰糖心苹果", "水果", "5kg 装", "箱", 79, 52, "S009", "新疆", "阿克苏"],
    ["6931234500055", "山东大白菜", "蔬菜", "", "斤", 1.2, 0.6, "S002", "山东", "寿光"],
    ["6931234500062", "寿光西红柿", "蔬菜", "", "斤", 4.2, 2.5, "S002", "山东", "寿光"],
    ["6931234500079", "黄瓜", "蔬菜", "", "斤", 3.6, 2.0, "S002", "山东", "寿光"],
    ["6931234500086", "五常大米", "粮油", "5kg", "袋", 69.9, 45, "S003", "黑龙江", "五常"],
    ["6931234500093", "五常大米", "粮油", "10kg", "袋", 129, 86, "S003", "黑龙江", "五常"],
    ["6931234500109", "金龙鱼调和油", "粮油", "5L", "桶", 65.9, 48.5, "S007", "上海", ""],
    ["6931234500116", "金龙鱼花生油", "粮油", "4L", "桶", 99, 72, "S007", "山东", "青岛"],
    ["6931234500123", "农夫山泉饮用天然水", "饮料", "550ml", "瓶", 2, 1.1, "S005", "浙江", "杭州"],
    ["6931234500130", "农夫山泉饮用天然水", "饮料", "550ml×24", "箱", 36, 22, "S005", "浙江", "杭州"],
    ["6931234500147", "东方树叶乌龙茶", "饮料", "500ml", "瓶", 5, 2.9, "S005", "浙江", "杭州"],
    ["6931234500154", "西湖龙井", "茶叶", "明前 250g", "罐", 398, 260, "S004", "浙江", "杭州"],
    ["6931234500161", "西湖龙井", "茶叶", "雨前 250g", "罐", 198, 128, "S004", "浙江", "杭州"],
    ["6931234500178", "蓝月亮洗衣液", "日用品", "3kg", "瓶", 59.9, 38, "S008", "广东", "广州"],
    ["6931234500185", "蓝月亮洗手液", "日用品", "500g", "", 19.9, 11.5, "S008", "广东", "广州"],
    ["6931234500192", "晨光中性笔", "文具", "0.5mm 黑色", "支", 2.5, 1.2, "S006", "上海", "奉贤"],
    ["6931234500208", "晨光中性笔", "文具", "0.5mm 红色", "支", 2.5, 1.2, "S006", "上海", "奉贤"],
    ["6931234500215", "得力订书机", "文具", "12号", "个", 15.8, 8.9, "S010", "浙江", "宁波"],
    ["6931234500222", "得力A4复印纸", "文具", "70g 500张", "包", 24.9, 17, "S010", "浙江", "宁波"],
]


def write_book(path, suppliers, goods):
    wb = xlwt.Workbook(encoding="utf-8")
    for name, header, rows in (("供应商", SUPPLIER_HEADER, suppliers), ("商品", GOODS_HEADER, goods)):
        sheet = wb.add_sheet(name)
        for c, h in enumerate(header):
            sheet.write(0, c, h)
        for r, row in enumerate(rows, start=1):
            for c, v in enumerate(row):
                if v != "":
                    sheet.write(r, c, v)
    wb.save(path)


def with_errors():
    """The same data with the mistakes people make when they fill such sheets."""
    suppliers = copy.deepcopy(SUPPLIERS)
    suppliers.append(["S003", "五常稻花香米业", "李明", "", "13904511234", "五常", "合作中"])   # duplicate code
    suppliers.append(["S011", "", "郑华", "0755-88886666", "", "深圳", "合作中"])               # no name
    goods = copy.deepcopy(GOODS)
    goods[1][0] = "693123450002"                  # 12 digits
    goods[2][5] = "五元九角"                       # price is no number
    goods[10][1] = "粮油"                          # the category typed as the name
    goods[12][7] = "S099"                         # unknown supplier
    goods[15][0] = "6931234500017"                # barcode of another category's goods
    goods[17][1] = "蓝月亮深层洁净护理洗衣液薰衣草香型家庭装特惠组合"   # name over 40 bytes
    goods[20][0] = "69312345002A5"                # not only digits
    goods.append(["6931234500239", "库尔勒香梨", "水果", "", "斤", 8.8, 5.6, "S009", "新疆", "库尔勒"])  # fruit again after the stationery
    return suppliers, goods


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(out, "master-data.xml"), "w", encoding="gbk", newline="\r\n") as f:
        f.write(PROFILE)
    write_book(os.path.join(out, "master-data.xls"), SUPPLIERS, GOODS)
    write_book(os.path.join(out, "master-data-errors.xls"), *with_errors())


if __name__ == "__main__":
    main()
