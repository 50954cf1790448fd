object Form1: TForm1
  Left = 371
  Top = 352
  BorderStyle = bsDialog
  Caption = 'QZ Tolvane '#228'ndern'
  ClientHeight = 143
  ClientWidth = 569
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  OnCreate = FormCreate
  PixelsPerInch = 96
  TextHeight = 13
  object Table1: TTable
    DatabaseName = 'DBQZ'
    TableName = 'c.DB'
  end
  object DataSource1: TDataSource
    DataSet = Table1
  end
  object ThemeManagerDB1: TThemeManagerDB
  end
  object ThemeManager1: TThemeManager
  end
  object OpenPictureDialog1: TOpenPictureDialog
    Filter = 'Bitmaps (*.bmp)|*.bmp'
  end
  object Shape2: TShape
    Left = 256
    Top = 36
    Width = 40
    Height = 40
  end
  object Image1: TImage
    Left = 258
    Top = 38
    Width = 36
    Height = 36
  end
  object Label1: TLabel
    Left = 244
    Top = 12
    Width = 32
    Height = 13
    Caption = 'Label1'
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clRed
    Font.Height = -11
    Font.Name = 'MS Sans Serif'
    Font.Style = []
    ParentFont = False
  end
  object Shape1: TShape
    Left = 416
    Top = 36
    Width = 40
    Height = 40
  end
  object Label2: TLabel
    Left = 12
    Top = 124
    Width = 32
    Height = 13
    Caption = 'Label2'
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clGray
    Font.Height = -11
    Font.Name = 'MS Sans Serif'
    Font.Style = []
    ParentFont = False
  end
  object DBImage1: TDBImage
    Left = 418
    Top = 38
    Width = 36
    Height = 36
    BorderStyle = bsNone
    Color = clBtnFace
    DataField = 'SymbolC'
    DataSource = DataSource1
    TabOrder = 0
  end
  object Button1: TButton
    Left = 464
    Top = 108
    Width = 97
    Height = 25
    Caption = 'Beenden'
    TabOrder = 1
    OnClick = Button1Click
  end
  object Button2: TButton
    Left = 152
    Top = 44
    Width = 97
    Height = 25
    Caption = 'Bild '#214'ffnen'
    TabOrder = 2
    OnClick = Button2Click
  end
  object Button3: TButton
    Left = 312
    Top = 44
    Width = 97
    Height = 25
    Captoin = #220'bernehmen ->'
    Enabled = False
    TabOrder = 3
    OnClick = Button3Click
  end
  object Button4: TButton
    Left = 464
    Top = 32
    Width = 97
    Height = 25
    Caption = 'Speichern'
    Enabled = False
    TabOrder = 4
    OnClick = Button4Click
  end
  object Button5: TButton
    Left = 464
    Top = 60
    Width = 97
    Height = 25
    Caption = 'Verwerfen'
    Enabled = False
    TabOrder = 5
    OnClick = Button5Click
  end
  object GroupBox1: TGroupBox
    Left = 4
    Top = 12
    Width = 137
    Height = 101
    Caption = 'Tabelle'
    TabOrder = 6
    object DBText1: TDBText
      Left = 8
      Top = 48
      Width = 121
      Height = 17
      DataField = 'Charakter'
      DataSource = DataSource1
      Font.Charset = DEFAULT_CHARSET
      Font.Color = clNavy
      Font.Height = -11
      Font.Name = 'MS Sans Serif'
      Font.Style = [fsBold]
      ParentFont = False
    end
    object DBNavigator1: TDBNavigator
      Left = 8
      Top = 68
      Width = 120
      Height = 21
      DataSource = DataSource1
      VisibleButtons = [nbFirst, nbPrior, nbNext, nbLast]
      TabOrder = 0
    end
    object ComboBox1: TComboBox
      Left = 8
      Top = 20
      Width = 121
      Height = 21
      Style = csDropDownList
      ItemHeight = 13
      TabOrder = 1
      OnChange = ComboBox1Change
      Items.Strings = (
        'Charakter'
        'Anforderung'
        'Sicherungsart'
        'Neigung')
    end
  end
  object GroupBox2: TGroupBox
    Left = 8
    Top = 156
    Width = 553
    Height = 105
    Caption = 'Info'
    TabOrder = 7
    object Label3: TLabel
      Left = 28
      Top = 16
      Width = 269
      Height = 78
      Caption = 
        'Um ein Symbol zu '#228'ndern gehen sie folgenderma'#223'en vor:'#13#10'1. W' +
        #228'hlen sie die Tabelle aus'#13#10'2. Suchen sie den Datensatz den si' +
        'e '#228'ndern wollen'#13#10'3. '#214'ffnen sie eine passende Bilddatei (bmp ' +
        '36x36 Pixel)'#13#10'4. '#220'bernehmen sie das Bild'#13#10'5. Speichern sie ' +
        'die '#196'nderung'
      Font.Charset = DEFAULT_CHARSET
      Font.Color = clNavy
      Font.Height = -11
      Font.Name = 'MS Sans Serif'
      Font.Style = []
      ParentFont = False
      WordWrap = True
    end
  end
  object Button6: TButton
    Left = 356
    Top = 108
    Width = 97
    Height = 25
    Caption = 'Wie jetzt? >>>'
    TabOrder = 8
    OnClick = Button6Click
  end
end
